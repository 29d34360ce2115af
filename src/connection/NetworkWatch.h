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
    const NetworkModel& model() const { return m_model; }
    // The connection has ended: nothing of it is shown any more.
    void reset();

signals:
    void changed();

private:
    void askState();
    void eventReceived(const ControlLine& event);
    void answered(const ControlReply& reply);
    // The model has changed: asks Tor for what it now lacks, and tells the window.
    void updated();

    TorControl* m_control;
    NetworkModel m_model;
    bool m_watching = false;
};
