#pragma once

#include <iosfwd>
#include <string>

// What the program's arguments ask for. The window takes none of its own: --version and --help
// answer on standard output and end before any display is opened; Qt's standard options (-platform,
// -style, -session...) are left to Qt; any other argument is refused with exit code 2, so a
// mistyped option never opens the window instead. A desktop launcher passes none.
class ProgramOptions {
public:
    enum class Action { Run, Version, Help, Refuse };

    ProgramOptions(int argc, const char* const* argv);

    Action action() const { return m_action; }
    // Writes the answer of every action but Run and returns the process's exit code.
    int answer(std::ostream& out, std::ostream& err) const;

    static std::string version();

private:
    Action m_action = Action::Run;
    std::string m_refused;
};
