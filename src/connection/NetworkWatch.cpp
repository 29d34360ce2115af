/*
 * Keeps the Network window's model in step with Tor's control connection while watching is on.
 * Events and answers reach the model only while watching. Each change asks Tor for the lookups the
 * model still lacks and then emits changed. A failed control connection, or a connection that has
 * ended, clears the model.
 */
#include "NetworkWatch.h"

#include "TorControl.h"

NetworkWatch::NetworkWatch(TorControl* control, QObject* parent)
    : QObject(parent)
    , m_control(control) {
    connect(m_control, &TorControl::ready, this, [this] {
        if (m_watching)
            askState();
    });
    connect(m_control, &TorControl::eventReceived, this, &NetworkWatch::eventReceived);
    // What Tor said over a connection that has gone may no longer hold.
    connect(m_control, &TorControl::failed, this, &NetworkWatch::reset);
}

void NetworkWatch::setWatching(bool on) {
    // Calling again with the same value neither clears the model nor asks Tor again.
    if (on == m_watching)
        return;
    m_watching = on;
    m_control->setExtraEvents(on ? NetworkModel::Events : QList<QByteArray>());
    m_model.clear();
    // When the control connection is not ready yet, its ready signal asks instead.
    if (on && m_control->isReady())
        askState();
    emit changed();
}

void NetworkWatch::reset() {
    m_model.clear();
    emit changed();
}

void NetworkWatch::askState() {
    m_model.clear();
    m_control->getInfo(NetworkModel::StateKeys, [this](const ControlReply& reply) { answered(reply); });
}

void NetworkWatch::eventReceived(const ControlLine& event) {
    if (!m_watching)
        return;
    m_model.handleEvent(event, QDateTime::currentDateTimeUtc());
    updated();
}

void NetworkWatch::answered(const ControlReply& reply) {
    if (!m_watching)
        return;
    m_model.handleInfo(reply, QDateTime::currentDateTimeUtc());
    updated();
}

void NetworkWatch::updated() {
    for (const QByteArray& key : m_model.takeLookups(QDateTime::currentDateTimeUtc()))
        m_control->getInfo(key, [this, key](const ControlReply& reply) {
            // A failed lookup is reported to the model before the reply goes on like any other
            // answer.
            if (!reply.isOk())
                m_model.lookupFailed(key, QDateTime::currentDateTimeUtc());
            answered(reply);
        });
    emit changed();
}
