/*
 * Sorts the command line into one action: Qt's own options are skipped word by word, --help and
 * --version are noted, and the first other word refuses the whole line. answer then prints what
 * that action calls for and returns the exit code, 0 for every action but Refuse, which gives 2.
 */
#include "ProgramOptions.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>

namespace {

// The options every Qt program takes (a session manager restarts it with -session, a user may pick
// -platform or -style); Qt reads them itself. The first ones take a value.
constexpr std::array<std::string_view, 13> QtOptionsWithValue = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name"};
constexpr std::array<std::string_view, 5> QtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many words a Qt option at argv[i] takes (0 when it is none of Qt's).
int qtOptionWords(std::string_view arg) {
    // A lone "-" or any word not starting with a dash is none of Qt's.
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    // "-style" and "--style" are both matched against the same names.
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const auto is = [arg](std::string_view name) { return arg == name; };
    if (std::any_of(QtFlags.begin(), QtFlags.end(), is))
        return 1;
    if (std::any_of(QtOptionsWithValue.begin(), QtOptionsWithValue.end(), is))
        return 2;
    // A word like "-style=fusion" carries its value, so it counts as 1 word; a flag written with
    // "=" matches nothing and gives 0.
    const auto eq = arg.find('=');
    if (eq != std::string_view::npos &&
        std::any_of(QtOptionsWithValue.begin(), QtOptionsWithValue.end(),
                    [arg, eq](std::string_view name) { return arg.substr(0, eq) == name; }))
        return 1;
    return 0;
}

} // namespace

ProgramOptions::ProgramOptions(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const int qt = qtOptionWords(arg);
        // A value-taking option as the last word, such as a lone "-style", fails this bound check
        // and, being neither --help nor --version, is refused.
        if (qt > 0 && i + qt <= argc) {
            // Skips the option's value word; the loop's own increment then steps past the option
            // itself.
            i += qt - 1;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            // The first unknown word ends parsing, so "--help foo" is refused rather than
            // answered.
            m_action = Action::Refuse;
            m_refused = arg;
            return;
        }
    }
    // When both are given, --help wins over --version.
    if (help)
        m_action = Action::Help;
    else if (version)
        m_action = Action::Version;
}

std::string ProgramOptions::version() {
    return BRKN_VERSION;
}

int ProgramOptions::answer(std::ostream& out, std::ostream& err) const {
    switch (m_action) {
    case Action::Run:
        return 0;
    case Action::Version:
        out << "Brackenfold " << version() << '\n';
        return 0;
    case Action::Help:
        out << "Usage: brackenfold [--help | --version]\n"
               "\n"
               "Brackenfold is a one-button Tor desktop client. Start runs Tor and a local HTTP\n"
               "proxy; point the browser's HTTP and HTTPS proxy at 127.0.0.1, port 6006.\n"
               "Without an option the window opens.\n"
               "\n"
               "Options:\n"
               "  -h, --help     print this help and exit\n"
               "      --version  print the version and exit\n"
               "\n"
               "Settings: $XDG_CONFIG_HOME/Orlenmoor/Brackenfold/Brackenfold.ini\n"
               "(~/.config/Orlenmoor/Brackenfold/Brackenfold.ini by default). See brackenfold(1).\n";
        return 0;
    case Action::Refuse:
        err << "brackenfold: unknown argument '" << m_refused << "'\n"
            << "Try 'brackenfold --help' for the options.\n";
        return 2;
    }
    // Reached only for a value outside the enum.
    return 0;
}
