#include "ProgramOptions.h"

#include <ostream>
#include <string_view>

ProgramOptions::ProgramOptions(int argc, const char* const* argv)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            m_action = Action::Refuse;
            m_refused = arg;
            return;
        }
    }
    if (help)
        m_action = Action::Help;
    else if (version)
        m_action = Action::Version;
}

std::string ProgramOptions::version()
{
    return BRKN_VERSION;
}

int ProgramOptions::answer(std::ostream& out, std::ostream& err) const
{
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
    return 0;
}
