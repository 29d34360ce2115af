#include "Mainfrm.h"

#include "Messages.h"
#include "Networkfrm.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "Torthd.h"
#include "TrayIcon.h"
#include "WorkPath.h"
#include "ui_Mainfrm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMovie>
#include <QScreen>
#include <QStyle>
#include <QTimer>

TfrmMain* frmMain = nullptr;

namespace {

// The layout's 384 is the window's outer width with a fixed border of 3 pixels a side. The inside is
// what Qt sizes, and a window manager's frame comes outside it; so the inside is 378 wide and ends
// short of the log pane at 381, framed or not.
constexpr int InsideWidth = 384 - 2 * 3;
// The layout's height, given to the inside, which here holds the menu bar too.
constexpr int InsideHeight = 476;

// The browser hint was laid out for Arial, which Linux desktops rarely have; the bold font that
// stands in for it is wider and would cut off the port, the one thing the user must read. Such a
// font widens the label about its middle instead.
void fitToText(QLabel* label) {
    const int needed = label->sizeHint().width();
    if (needed <= label->width())
        return;
    const int middle = label->x() + label->width() / 2;
    label->setGeometry(middle - needed / 2, label->y(), needed, label->height());
}

} // namespace

TfrmMain::TfrmMain(QWidget* owner)
    : QMainWindow(owner)
    , m_ui(std::make_unique<Ui::TfrmMain>())
    , m_connection(std::make_unique<Connection>()) {
    // The pictures are compiled into a static library, whose resources must be registered by hand.
    Q_INIT_RESOURCE(images);
    frmMain = this;
    m_ui->setupUi(this);
    m_statusLineTop = m_ui->Label1->y();
    Timer1 = m_connection->connectTimer();
    setUpTrayIcon();
    m_ui->m_muOptions->addSeparator();
    m_muiNewIdentity = m_ui->m_muOptions->addAction(QStringLiteral("New Identity"));
    m_muiNewIdentity->setEnabled(false);
    m_muiOpenBrowser = m_ui->m_muOptions->addAction(QStringLiteral("Open Browser"));
    connect(m_ui->m_muOptions, &QMenu::aboutToShow, this, &TfrmMain::updateOpenBrowser);
    bindHandlers();
    updateOpenBrowser();
    bindConnection();

    m_strWorkPath.clear();
    m_strIniFile.clear();

    // A fixed border with the minimise box and the close box, and no maximise box. The log pane
    // and its Clear button lie beyond the right edge; nothing widens the window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(InsideWidth, InsideHeight);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // The connecting picture plays at a fifth of its own pace: each frame stays five times as long.
    auto* movie = new QMovie(QStringLiteral(":/images/connecting.gif"), QByteArray(), this);
    movie->setSpeed(20);
    m_ui->m_imgYellow->setMovie(movie);
    movie->start();
    fitToText(m_ui->Label2);

    m_ready = InitWorkPath();
    if (m_ready) {
        const Settings settings(m_strIniFile);
        if (settings.readBoolean(Key::HideWhenMinimized)) {
            m_ui->m_muiHide->setChecked(true);
            TrayIcon1->setVisible(true);
        }
    }

    const QList<QLabel*> frames = {m_ui->Image1, m_ui->Image2, m_ui->Image3, m_ui->Image4,
                                   m_ui->Image5, m_ui->Image6, m_ui->Image7, m_ui->Image8};
    for (const QLabel* frame : frames)
        TrayIcon1->addFrame(QIcon(frame->pixmap()));

    // Children that a run which died without stopping left behind are ended before anything else.
    if (m_ready)
        m_connection->endLeftovers();
    m_signals = new TerminationSignals(this);
    connect(m_signals, &TerminationSignals::received, this, &TfrmMain::closeOnSignal);

    m_restoreListener = new SingleInstance(this);
    connect(m_restoreListener, &SingleInstance::restoreRequested, this, &TfrmMain::RestoreWindow);
    m_restoreListener->listen(windowTitle());
}

TfrmMain::~TfrmMain() {
    // Every ending of the application stops the connection, also when none was ever started.
    m_btnStopClick();
    // The runners end once Tor's output does; their last hand-overs still reach the log. One whose
    // Tor could not be ended must not reach the connection after it has gone.
    Timer1->stop();
    TthdTor::waitForAll(std::chrono::seconds(3));
    delete m_frmNetwork;
    m_connection.reset();
    m_strIniFile.clear();
    m_strWorkPath.clear();
    if (frmMain == this)
        frmMain = nullptr;
}

bool TfrmMain::InitWorkPath() {
    QString error;
    const auto paths = prepareWorkPaths(&error);
    if (!paths) {
        Messages::error(error);
        return false;
    }
    m_strIniFile = paths->iniFile;
    m_strWorkPath = paths->workPath;
    m_connection->setPaths(m_strWorkPath, m_strIniFile);
    for (const QString& folder : paths->openFolders)
        appendLog(QStringLiteral("The folder %1 is open to other users of this machine; it is left as it is. "
                                 "The settings file in it is kept private (chmod 700 hides its name too).")
                      .arg(folder));
    return true;
}

void TfrmMain::setUpTrayIcon() {
    TrayIcon1 = new TrayIcon(this);
    TrayIcon1->setIcon(QIcon(m_ui->m_icnPurple->pixmap()));
    TrayIcon1->setHint(QStringLiteral("Brackenfold\r\nStandby"));
    TrayIcon1->setBalloonTitle(QStringLiteral("Brackenfold"));
    TrayIcon1->setBalloonTimeout(3000);
    TrayIcon1->setAnimateInterval(500);

    PopupMenu1 = new QMenu(this);
    m_pmuiOpen = PopupMenu1->addAction(QStringLiteral("&Open"));
    QFont bold = m_pmuiOpen->font();
    bold.setBold(true);
    m_pmuiOpen->setFont(bold);
    PopupMenu1->setDefaultAction(m_pmuiOpen);
    PopupMenu1->addSeparator();
    m_pmuiStart = PopupMenu1->addAction(QStringLiteral("Start"));
    m_pmuiStop = PopupMenu1->addAction(QStringLiteral("Stop"));
    m_pmuiStop->setEnabled(false);
    m_pmuiNewIdentity = PopupMenu1->addAction(QStringLiteral("New Identity"));
    m_pmuiNewIdentity->setEnabled(false);
    m_pmuiNetwork = PopupMenu1->addAction(QStringLiteral("Network..."));
    m_pmuiOpenBrowser = PopupMenu1->addAction(QStringLiteral("Open Browser"));
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmMain::updateOpenBrowser);
    PopupMenu1->addSeparator();
    m_pmuiExit = PopupMenu1->addAction(QStringLiteral("E&xit"));
    TrayIcon1->setMenu(PopupMenu1);
}

void TfrmMain::bindHandlers() {
    connect(m_ui->m_btnStart, &QPushButton::clicked, this, &TfrmMain::m_btnStartClick);
    connect(m_ui->m_btnStop, &QPushButton::clicked, this, &TfrmMain::m_btnStopClick);
    connect(m_ui->m_btnExit, &QPushButton::clicked, this, &TfrmMain::m_btnExitClick);
    connect(m_ui->m_btnClear, &QPushButton::clicked, this, &TfrmMain::m_btnClearClick);
    connect(m_ui->m_muiHide, &QAction::triggered, this, &TfrmMain::m_muiHideClick);
    connect(m_ui->m_muiProxy, &QAction::triggered, this, &TfrmMain::m_muiProxyClick);
    connect(m_ui->m_muiCountry, &QAction::triggered, this, &TfrmMain::m_muiCountryClick);
    connect(m_ui->m_muiBridges, &QAction::triggered, this, &TfrmMain::m_muiBridgesClick);
    connect(m_ui->m_muiNetwork, &QAction::triggered, this, &TfrmMain::m_muiNetworkClick);
    connect(m_pmuiNetwork, &QAction::triggered, this, &TfrmMain::m_muiNetworkClick);
    connect(m_ui->m_muiContents, &QAction::triggered, this, &TfrmMain::m_muiContentsClick);
    connect(m_ui->m_muiAbout, &QAction::triggered, this, &TfrmMain::m_muiAboutClick);
    connect(TrayIcon1, &TrayIcon::clicked, this, &TfrmMain::TrayIcon1Click);
    connect(m_pmuiOpen, &QAction::triggered, this, &TfrmMain::m_pmuiOpenClick);
    connect(m_pmuiStart, &QAction::triggered, this, &TfrmMain::m_pmuiStartClick);
    connect(m_pmuiStop, &QAction::triggered, this, &TfrmMain::m_pmuiStopClick);
    connect(m_pmuiExit, &QAction::triggered, this, &TfrmMain::m_pmuiExitClick);
    connect(m_muiNewIdentity, &QAction::triggered, this, &TfrmMain::m_muiNewIdentityClick);
    connect(m_pmuiNewIdentity, &QAction::triggered, this, &TfrmMain::m_muiNewIdentityClick);
    connect(m_muiOpenBrowser, &QAction::triggered, this, &TfrmMain::m_muiOpenBrowserClick);
    connect(m_pmuiOpenBrowser, &QAction::triggered, this, &TfrmMain::m_muiOpenBrowserClick);
}

void TfrmMain::m_btnExitClick() {
    close();
}

void TfrmMain::closeOnSignal() {
    // As Exit: the window closes and the application quits, and the destructor runs Stop. Any
    // event loop waiting inside (a message box, a dialog, the proxy script lookup) ends too, so a
    // logout never waits for a click.
    m_connection->quit();
    close();
    QCoreApplication::exit(0);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Closing the window ends the application; a Start waiting in the proxy script lookup must not
    // launch anything once it returns, since nothing but the destructor's Stop would end it.
    m_connection->quit();
    if (m_frmNetwork)
        m_frmNetwork->close();
    QMainWindow::closeEvent(event);
}
