// Open Browser: the user's Firefox or Chromium on a profile of its own, wired to the proxy. The
// browser is not ours to end; Stop and Exit leave it running without its proxy.
#include "Mainfrm.h"

#include "Browser.h"
#include "BrowserLaunch.h"
#include "Messages.h"

#include <QAction>

void TfrmMain::updateOpenBrowser() {
    const Connection::State state = m_connection->state();
    const bool connected = state == Connection::State::Connected || state == Connection::State::NetworkDown;
    const bool found = findBrowser().has_value();
    const QString text = found ? QStringLiteral("Open Browser") : BrowserLaunch::notFoundText();
    for (QAction* action : {m_muiOpenBrowser, m_pmuiOpenBrowser}) {
        action->setText(text);
        action->setEnabled(connected && found);
    }
}

void TfrmMain::m_muiOpenBrowserClick() {
    QString error;
    const auto started = BrowserLaunch::open(m_strWorkPath, QString(), &error);
    if (!started) {
        appendLog(QStringLiteral("Browser startup failed: ") + error);
        Messages::error(QStringLiteral("Browser startup failed !"));
        updateOpenBrowser();
        return;
    }
    appendLog(started->join(u' '));
    if (!m_browserOpened)
        appendLog(QStringLiteral("------Browser opened: every request goes through 127.0.0.1:6006------"));
    m_browserOpened = true;
}

void TfrmMain::tellBrowserCutOff() {
    if (m_browserOpened)
        appendLog(
            QStringLiteral("The browser stays open but is cut off: the proxy 127.0.0.1:6006 is gone, so "
                           "its pages fail and nothing goes direct. Start reconnects it."));
}
