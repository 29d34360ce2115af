#include "Application.h"

#include "Messages.h"

#include <QFont>

#include <exception>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Brackenfold"));
    setOrganizationName(QStringLiteral("Orlenmoor"));
    setQuitOnLastWindowClosed(true);
    // The forms are laid out for Tahoma. Where it is not installed, DejaVu Sans Condensed comes
    // closest to its widths; the default stand-in is wide enough to cut captions short.
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Messages::report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Messages::report(QString());
    }
    return false;
}
