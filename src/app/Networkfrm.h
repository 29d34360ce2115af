#pragma once

#include <QPointer>
#include <QWidget>

class Connection;
class NetworkWatch;
class QLabel;
class QPushButton;
class QTreeWidget;
class TrafficGraph;

// The Network window: the state of Tor, a graph of its traffic over the last five minutes with the
// current rates and the totals since Start beside it, and one row per site with its circuit from
// guard to exit. It only draws what the connection's NetworkWatch keeps, which follows Tor's events
// only while this window is shown. One instance, owned by the main window and closed with it.
class TfrmNetwork : public QWidget {
    Q_OBJECT

public:
    enum Column { ColSite, ColCircuit, ColExitCountry, ColExitAddress, ColAge, ColDown, ColUp, ColCount };

    explicit TfrmNetwork(Connection* connection, QWidget* owner = nullptr);
    ~TfrmNetwork() override;

    QLabel* m_lblTor = nullptr;
    TrafficGraph* m_pbGraph = nullptr;
    QLabel* m_lblTraffic = nullptr;
    QTreeWidget* m_tvSites = nullptr;
    QLabel* m_lblNote = nullptr;
    QPushButton* m_btnNewIdentity = nullptr;
    QPushButton* m_btnClose = nullptr;

public slots:
    void m_btnNewIdentityClick();
    // Shows what the model holds now; runs at each change it tells of.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showTor();
    void showTraffic();
    void showSites();

    QPointer<Connection> m_connection;
    QPointer<NetworkWatch> m_watch;
};
