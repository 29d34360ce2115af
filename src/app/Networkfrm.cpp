/*
 * Shows the running Tor, its traffic and the circuit each site is using, in a window that is not
 * modal. The constructor builds the summary label, traffic graph, site table and buttons, then
 * calls refresh whenever the Connection's network watch reports a change or the Connection changes
 * state. Each refresh redraws the Tor summary, the traffic figures and the table from the watch's
 * model. Watching is switched on while the window is shown and off when it is hidden or destroyed.
 * The New Identity button follows the Connection's identityRenewable signal.
 */
#include "Networkfrm.h"

#include "Connection.h"
#include "NetworkWatch.h"
#include "TrafficGraph.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A per-second rate: the shared byte formatting with "/s" after it.
QString rate(quint64 bytes) {
    return TrafficHistory::formatBytes(bytes) + QStringLiteral("/s");
}

// Shows two units at most, so seconds are dropped past an hour: 150 gives "2 min 30 s", and 3725
// gives 3725 / 3600 = 1 h and 3725 / 60 % 60 = 62 % 60 = 2 min, so "1 h 2 min".
QString age(qint64 seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60);
}

// As Tor writes a country it does not know; also for one not looked up yet.
QString countryCode(const QString& code) {
    return code.isEmpty() ? QStringLiteral("??") : code.toUpper();
}

// A filled square in the given colour, as HTML for the rich-text traffic label, so each figure
// matches its line in the graph.
QString swatch(const QColor& colour) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>").arg(colour.name());
}

} // namespace

// connection must not be null: its network watch is fetched in the initialiser list.
TfrmNetwork::TfrmNetwork(Connection* connection, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_connection(connection)
    , m_watch(connection->networkWatch()) {
    setWindowTitle(QStringLiteral("Brackenfold Network"));
    // Closing this window hides it; only the main window's closing ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_lblTor = new QLabel(this);
    m_lblTor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pbGraph = new TrafficGraph(this);
    // The graph draws straight from the model's traffic history.
    m_pbGraph->setHistory(&m_watch->model().traffic());
    m_lblTraffic = new QLabel(this);
    m_lblTraffic->setTextFormat(Qt::RichText);
    m_lblTraffic->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblTraffic->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_tvSites = new QTreeWidget(this);
    m_tvSites->setColumnCount(ColCount);
    m_tvSites->setHeaderLabels({QStringLiteral("Site"), QStringLiteral("Circuit: guard, middle, exit"),
                                QStringLiteral("Exit country"), QStringLiteral("Exit address"),
                                QStringLiteral("Age"), QStringLiteral("Downloaded"),
                                QStringLiteral("Uploaded")});
    m_tvSites->setRootIsDecorated(false);
    m_tvSites->setUniformRowHeights(true);
    m_tvSites->setAlternatingRowColors(true);
    // Every column fits its contents except the circuit column, which takes the spare width.
    // Without setStretchLastSection(false), Uploaded would stretch as well.
    m_tvSites->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tvSites->header()->setSectionResizeMode(ColCircuit, QHeaderView::Stretch);
    m_tvSites->header()->setStretchLastSection(false);
    m_tvSites->setAccessibleName(QStringLiteral("Sites and their circuits"));

    m_lblNote = new QLabel(this);
    m_lblNote->setWordWrap(true);
    m_btnNewIdentity = new QPushButton(QStringLiteral("New Identity"), this);
    m_btnClose = new QPushButton(QStringLiteral("Close"), this);

    auto* traffic = new QHBoxLayout;
    traffic->addWidget(m_pbGraph, 1);
    traffic->addWidget(m_lblTraffic);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnNewIdentity);
    buttons->addWidget(m_lblNote, 1);
    buttons->addWidget(m_btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_lblTor);
    // With stretch factors 2 and 3, spare height is split two fifths to the traffic row and three
    // fifths to the table.
    layout->addLayout(traffic, 2);
    layout->addWidget(m_tvSites, 3);
    layout->addLayout(buttons);
    // The starting size is counted in text lines, 68 wide by 34 high, so it follows the font.
    const int line = fontMetrics().height();
    resize(line * 68, line * 34);

    connect(m_btnNewIdentity, &QPushButton::clicked, this, &TfrmNetwork::m_btnNewIdentityClick);
    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_watch, &NetworkWatch::changed, this, &TfrmNetwork::refresh);
    // showTor and showTraffic depend on the Connection's state as well as on the model, so a state
    // change alone needs a refresh.
    connect(connection, &Connection::stateChanged, this, &TfrmNetwork::refresh);
    connect(connection, &Connection::identityRenewable, m_btnNewIdentity, &QPushButton::setEnabled);
    // The button starts with the Connection's current answer instead of waiting for the next
    // identityRenewable signal.
    m_btnNewIdentity->setEnabled(connection->canRenewIdentity());
    // Fills the window once before it is first shown.
    refresh();
}

TfrmNetwork::~TfrmNetwork() {
    // A window destroyed while it is shown gets no hideEvent to turn watching off, so it is turned
    // off here.
    if (m_watch)
        m_watch->setWatching(false);
}

void TfrmNetwork::m_btnNewIdentityClick() {
    // A click can still arrive after renewal has stopped being possible, for example after a Stop;
    // it is then ignored.
    if (!m_connection || !m_connection->canRenewIdentity())
        return;
    m_connection->newIdentity();
    // showTor clears this note once Tor is no longer running.
    m_lblNote->setText(QStringLiteral("New Identity: each site gets a new circuit with its next request."));
}

void TfrmNetwork::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_watch)
        m_watch->setWatching(true);
}

void TfrmNetwork::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window still counts as visible, so minimising keeps the watch running; only a
    // real hide or close stops it.
    if (m_watch && !isVisible())
        m_watch->setWatching(false);
}

void TfrmNetwork::refresh() {
    // Nothing is drawn without both sources.
    if (!m_connection || !m_watch)
        return;
    showTor();
    showTraffic();
    showSites();
    m_pbGraph->update();
}

void TfrmNetwork::showTor() {
    const Connection::State state = m_connection->state();
    // Stopping counts as not running, and the New Identity note is cleared so it does not outlive
    // the run.
    if (state == Connection::State::Standby || state == Connection::State::Stopping) {
        m_lblTor->setText(QStringLiteral("Tor is not running. Press Start in the main window to connect."));
        m_lblNote->clear();
        return;
    }
    const NetworkModel::TorState& tor = m_watch->model().tor();
    QStringList lines;
    // An empty version means nothing has come over the control connection yet.
    if (tor.version.isEmpty()) {
        lines << QStringLiteral("Tor is running; nothing heard on its control connection yet.");
    } else {
        // A negative bootstrap means no figure yet; 45 with a summary S reads "bootstrapped 45%
        // (S)".
        QString bootstrap = tor.bootstrap < 0 ? QStringLiteral("bootstrap not known yet")
                                              : QStringLiteral("bootstrapped %1%").arg(tor.bootstrap);
        if (!tor.bootstrapSummary.isEmpty())
            bootstrap += QStringLiteral(" (%1)").arg(tor.bootstrapSummary);
        lines << QStringLiteral("Tor %1, %2.").arg(tor.version, bootstrap);
    }
    // The main window's judgement, which counts Tor's relay connections as well as what Tor says.
    const QString live = state == Connection::State::Connected     ? QStringLiteral("live")
                         : state == Connection::State::NetworkDown ? QStringLiteral("down; Tor is retrying")
                                                                   : QStringLiteral("not known yet");
    lines << QStringLiteral("Network: %1.").arg(live);
    const QStringList bridges = m_connection->bridgesInUse();
    lines << (bridges.isEmpty() ? QStringLiteral("Bridges: none; Tor connects to the network directly.")
                                : QStringLiteral("Bridges: %1.").arg(bridges.join(QStringLiteral(", "))));
    m_lblTor->setText(lines.join(u'\n'));
}

void TfrmNetwork::showTraffic() {
    const TrafficHistory& traffic = m_watch->model().traffic();
    const TrafficHistory::Sample now = traffic.current();
    const TrafficHistory::Sample total = traffic.totals();
    // The rates show "-" only in Standby, but the totals stay for as long as the history has them,
    // so they remain after a stop.
    const bool running = m_connection->state() != Connection::State::Standby;
    const QString unknown = QStringLiteral("-");
    m_lblTraffic->setText(
        QStringLiteral("%1 Download: <b>%2</b><br>%3 Upload: <b>%4</b><br><br>Since Start:<br>"
                       "Downloaded: <b>%5</b><br>Uploaded: <b>%6</b>")
            .arg(swatch(TrafficGraph::DownColour), running ? rate(now.down) : unknown,
                 swatch(TrafficGraph::UpColour), running ? rate(now.up) : unknown,
                 traffic.hasTotals() ? TrafficHistory::formatBytes(total.down) : unknown,
                 traffic.hasTotals() ? TrafficHistory::formatBytes(total.up) : unknown));
}

void TfrmNetwork::showSites() {
    // Works on a copy of the rows, taken once for this pass.
    const QList<CircuitTable::Row> rows = m_watch->model().circuits().rows();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Surplus items are removed from the end and missing ones appended, so the existing items are
    // reused instead of the table being rebuilt.
    while (m_tvSites->topLevelItemCount() > rows.size())
        delete m_tvSites->takeTopLevelItem(m_tvSites->topLevelItemCount() - 1);
    while (m_tvSites->topLevelItemCount() < rows.size())
        m_tvSites->addTopLevelItem(new QTreeWidgetItem);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const CircuitTable::Row& row = rows[i];
        QStringList hops;
        for (const CircuitTable::Relay& relay : row.path)
            hops << QStringLiteral("%1 (%2)").arg(
                relay.nickname.isEmpty() ? QString::fromLatin1(relay.fingerprint.left(8)) : relay.nickname,
                countryCode(relay.country));
        // Tor's number of the circuit: New Identity shows as a new one.
        QString circuit =
            QStringLiteral("#%1: %2").arg(QString::fromLatin1(row.circuit), hops.join(QStringLiteral(", ")));
        // An empty circuit number means the site has no circuit yet; the hop list is then
        // replaced.
        if (row.circuit.isEmpty())
            circuit = QStringLiteral("waiting for a circuit");
        else if (!row.built)
            circuit += QStringLiteral(" (being built)");
        // The exit is the path's last hop; an empty path gives a default Relay, so its country and
        // address are empty.
        const CircuitTable::Relay exit = row.path.isEmpty() ? CircuitTable::Relay() : row.path.last();
        const QString country = NetworkModel::countryName(exit.country);
        // The country column is empty with no path, and "unknown (XX)" when no name is found for
        // the code.
        const QStringList texts = {
            row.site,
            circuit,
            row.path.isEmpty()  ? QString()
            : country.isEmpty() ? QStringLiteral("unknown (%1)").arg(countryCode(exit.country))
                                : country,
            exit.address,
            row.created.isValid() ? age(std::max<qint64>(0, row.created.secsTo(now))) : QString(),
            TrafficHistory::formatBytes(row.down),
            TrafficHistory::formatBytes(row.up)};
        QTreeWidgetItem* item = m_tvSites->topLevelItem(int(i));
        // Only text that has changed is set, so an unchanged table is not touched on every
        // refresh.
        for (int column = 0; column < ColCount; ++column)
            if (item->text(column) != texts[column])
                item->setText(column, texts[column]);
    }
}
