#include "Entry.h"

#include "Application.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "SingleInstance.h"

#include <QTimer>

#include <exception>

namespace {

const QString MainCaption = QStringLiteral("Brackenfold");

} // namespace

int runApplication(int argc, char** argv, const std::function<void(TfrmMain&)>& ready) {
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
            if (ready)
                QTimer::singleShot(0, &window, [&window, &ready] { ready(window); });
            app.exec();
        }
    } catch (const std::exception& e) {
        Messages::report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Messages::report(QString());
    }
    return 0;
}
