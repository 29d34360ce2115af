#include "Application.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "ProgramOptions.h"
#include "SingleInstance.h"

#include <exception>
#include <iostream>

namespace {

const QString MainCaption = QStringLiteral("Brackenfold");

int run(int argc, char** argv)
{
    // One instance per user: a second start wakes the running window and ends without showing
    // anything. When the lock is held but no window answers (the first instance is still starting
    // or already ending), this one runs as a full instance beside it.
    SingleInstance instance;
    if (!instance.acquire() && SingleInstance::signalWindow(MainCaption))
        return 0;

    Application app(argc, argv);
    try {
        TfrmMain window;
        if (window.isReady()) {
            window.show();
            app.exec();
        }
    } catch (const std::exception& e) {
        Messages::report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Messages::report(QString());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const ProgramOptions options(argc, argv);
    if (options.action() != ProgramOptions::Action::Run)
        return options.answer(std::cout, std::cerr);
    run(argc, argv);
    return 0;
}
