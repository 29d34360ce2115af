#include "Application.h"

#include "Messages.h"

#include <exception>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Brackenfold"));
    setOrganizationName(QStringLiteral("Orlenmoor"));
    setQuitOnLastWindowClosed(true);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Messages::report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Messages::report(QString());
    }
    return false;
}
