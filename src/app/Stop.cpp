// Stop: the child programs this window started are ended by pid, Brknhttp, Tor and Brknntlm in this
// order, each end waited for, and the window returns to standby. A program of the same name that
// somebody else started (a system Tor, Tor Browser's) is never touched.
#include "Mainfrm.h"

#include "Messages.h"
#include "TrayIcon.h"

void TfrmMain::m_btnStopClick() {
    struct EndCommand {
        ChildWatch*& child;
        QString done;
        QString failed;
    };
    const EndCommand commands[] = {
        {m_httpProxy, QStringLiteral("End Brknhttp successful."), QStringLiteral("Brknhttp end failed !")},
        {m_tor, QStringLiteral("End TOR successful."), QStringLiteral("tor end failed !")},
        {m_ntlmProxy, QStringLiteral("End Brknntlm successful."), QStringLiteral("Brknntlm end failed !")},
    };

    // Whatever the attempt's runner still hands over is only logged from now on.
    m_attemptLive = false;
    TrayIcon1->setAnimate(false);
    for (const EndCommand& command : commands) {
        if (!endChild(command.child)) {
            Messages::error(command.failed);
            return;
        }
        appendLog(command.done);
    }
    showStandbyLook();
}
