#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QMenu;
class QSystemTrayIcon;

// The notification-area icon. It keeps its whole state (visible, icon, hint, balloon, animation
// frame) itself, so the state is the same with or without a tray on the desktop, and mirrors it
// onto the desktop's tray where there is one.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype MaxHintLength = 127;
    static constexpr qsizetype MaxBalloonLength = 255;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    // The still icon; setting it ends what an animation left showing.
    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon& icon);

    QString hint() const { return m_hint; }
    void setHint(const QString& hint);

    QString balloonTitle() const { return m_balloonTitle; }
    void setBalloonTitle(const QString& title) { m_balloonTitle = title; }
    QString balloonHint() const { return m_balloonHint; }
    void setBalloonHint(const QString& text);
    int balloonTimeout() const { return m_balloonTimeout; }
    void setBalloonTimeout(int ms) { m_balloonTimeout = ms; }
    // Shows the balloon with the current title and text. An invisible icon has nowhere to show
    // it, so nothing happens then. Balloons shown are counted, so tests can see them happen.
    void showBalloonHint();
    int balloonsShown() const { return m_balloonsShown; }

    // The animation frames (the image list) and the animation over them.
    void addFrame(const QIcon& frame) { m_frames.append(frame); }
    qsizetype frameCount() const { return m_frames.size(); }
    bool animate() const { return m_animate; }
    void setAnimate(bool animate);
    int animateInterval() const { return m_timer.interval(); }
    void setAnimateInterval(int ms) { m_timer.setInterval(ms); }
    int frameIndex() const { return m_frameIndex; }
    // What the tray shows now: the current frame while one is on show, else the still icon.
    QIcon currentImage() const;

    void setMenu(QMenu* menu);

    // Whether the desktop has a notification area at all (stock GNOME has none): a window hidden to
    // a tray that does not exist could never be brought back. Tests may answer in the desktop's place.
    static bool isSystemTrayAvailable();
    static void setSystemTrayAvailableForTesting(std::optional<bool> available);

signals:
    void clicked();               // a left click on the icon
    void frameChanged(int index); // the animation moved on to another frame

private:
    void advanceFrame();
    void updateTimer();
    void sync();

    QSystemTrayIcon* m_tray;
    QTimer m_timer;
    QList<QIcon> m_frames;
    QIcon m_icon;
    QString m_hint;
    QString m_balloonTitle;
    QString m_balloonHint;
    int m_balloonTimeout = 3000;
    int m_balloonsShown = 0;
    int m_frameIndex = 0;
    bool m_showingFrame = false;
    bool m_visible = false;
    bool m_animate = false;
};
