// The Help menu: the help file beside the executable, and the About box.
#include "Mainfrm.h"

#include "Aboutfrm.h"
#include "HelpViewer.h"
#include "Messages.h"

#include <QCoreApplication>
#include <QDir>

void TfrmMain::m_muiContentsClick() {
    // Beside the executable, whatever the current folder is.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Help.chm"));
    if (!HtmlHelp::displayToc(this, path))
        Messages::error(QStringLiteral("Open help file failed !"));
}

void TfrmMain::m_muiAboutClick() {
    TfrmAbout about(this);
    about.exec();
}
