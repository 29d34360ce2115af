/*
 * Keeps the tray icon's state in its own fields and copies it onto a QSystemTrayIcon through sync,
 * so the image shown and the visibility follow every change. A timer steps through the added
 * frames while animation is on and the icon visible.
 */
#include "TrayIcon.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this)) {
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &TrayIcon::advanceFrame);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked();
    });
}

TrayIcon::~TrayIcon() = default;

namespace {
std::optional<bool> g_trayAvailableForTesting;
}

bool TrayIcon::isSystemTrayAvailable() {
    // A value set for tests wins over the desktop's answer.
    return g_trayAvailableForTesting.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::setSystemTrayAvailableForTesting(std::optional<bool> available) {
    g_trayAvailableForTesting = available;
}

void TrayIcon::setVisible(bool visible) {
    m_visible = visible;
    updateTimer();
    sync();
}

void TrayIcon::setIcon(const QIcon& icon) {
    m_icon = icon;
    m_showingFrame = false;
    sync();
}

void TrayIcon::setHint(const QString& hint) {
    // The hint keeps its CR LF line ends; only the tool tip shows them as plain line feeds.
    m_hint = hint.left(MaxHintLength);
    QString shown = m_hint;
    m_tray->setToolTip(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TrayIcon::setBalloonHint(const QString& text) {
    m_balloonHint = text.left(MaxBalloonLength);
}

void TrayIcon::showBalloonHint() {
    if (!m_visible)
        return;
    ++m_balloonsShown;
    m_tray->showMessage(m_balloonTitle, m_balloonHint, QSystemTrayIcon::NoIcon, m_balloonTimeout);
}

void TrayIcon::setAnimate(bool animate) {
    m_animate = animate;
    // Turning animation on shows the current frame at once; turning it off leaves the last frame
    // shown until setIcon.
    if (animate && !m_frames.isEmpty())
        m_showingFrame = true;
    updateTimer();
    sync();
}

QIcon TrayIcon::currentImage() const {
    // A frame index past the list falls back to the still icon.
    if (m_showingFrame && m_frameIndex < m_frames.size())
        return m_frames[m_frameIndex];
    return m_icon;
}

void TrayIcon::setMenu(QMenu* menu) {
    m_tray->setContextMenu(menu);
}

void TrayIcon::advanceFrame() {
    if (m_frames.isEmpty())
        return;
    // Wraps around: with three frames, index 2 moves to 0.
    m_frameIndex = (m_frameIndex + 1) % m_frames.size();
    m_showingFrame = true;
    sync();
    emit frameChanged(m_frameIndex);
}

void TrayIcon::updateTimer() {
    // Paused while nobody can see it; resumed, from the same frame, when the icon shows again.
    if (m_animate && m_visible && !m_frames.isEmpty())
        m_timer.start();
    else
        m_timer.stop();
}

void TrayIcon::sync() {
    m_tray->setIcon(currentImage());
    m_tray->setVisible(m_visible);
}
