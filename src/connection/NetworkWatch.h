#pragma once

#include "NetworkModel.h"

#include <QObject>

class TorControl;

// Feeds the Network window's model from Tor's control connection while the window is open: its
// events are asked for only while watching and dropped after, so a closed window costs nothing.
// When watching begins (or Tor's control connection becomes ready while watching), Tor is asked for
// its state and its circuits; the relays of the sites' circuits are then looked up as they appear.
class NetworkWatch : public QObject {
    Q_OBJECT

public:
    explicit NetworkWatch(TorControl* control, QObject* parent = nullptr);

    void setWatching(bool on);
    bool isWatching() const { return m_watching; }
    const NetworkModel& model() const { return m_model; }
    // The connection has ended: nothing of it is shown any more.
    void reset();

signals:
    void changed();

private:
    void askState();
    void eventReceived(const ControlReply& event);
    void answered(const ControlReply& reply);
    void lookUp();

    TorControl* m_control;
    NetworkModel m_model;
    bool m_watching = false;
};
