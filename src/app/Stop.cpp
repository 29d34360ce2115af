// Stop: the three child programs are ended by name, each end waited for, and the window returns to
// standby.
#include "Mainfrm.h"

#include "AnsiCodec.h"
#include "ChildProcess.h"
#include "Messages.h"
#include "TrayIcon.h"

namespace {

struct EndCommand {
    QString name;
    QString done;
    QString failed;
};

// tskill gives up on a process within a few seconds; this bound only guards against a tskill that
// itself hangs.
constexpr std::chrono::seconds TskillBound(30);

} // namespace

void TfrmMain::m_btnStopClick()
{
    static const EndCommand commands[] = {
        {QStringLiteral("Brknhttp"), QStringLiteral("End Brknhttp successful."),
         QStringLiteral("Brknhttp end failed !")},
        {QStringLiteral("tor"), QStringLiteral("End TOR successful."), QStringLiteral("tor end failed !")},
        {QStringLiteral("Brknntlm"), QStringLiteral("End Brknntlm successful."),
         QStringLiteral("Brknntlm end failed !")},
    };

    TrayIcon1->setAnimate(false);
    for (const EndCommand& command : commands) {
        ChildProcess::Options waited;
        waited.detached = false;
        const auto pid =
            ChildProcess::start(Ansi::fromUnicode(QStringLiteral("tskill ") + command.name), waited);
        if (!pid) {
            Messages::error(command.failed);
            return;
        }
        ChildProcess::waitForExit(*pid, TskillBound);
        appendLog(command.done);
    }
    showStandbyLook();
}
