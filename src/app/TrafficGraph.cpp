/*
 * Draws the traffic graph: each paint reads the samples and peak from the TrafficHistory given to
 * setHistory, rounds the peak up to a scale top, lays out a plotting area beside the scale labels,
 * and draws the quarter grid, the filled download shape and both lines. The widget keeps no
 * samples of its own, so new data shows only when it is repainted.
 */
#include "TrafficGraph.h"

#include "TrafficHistory.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

const QColor TrafficGraph::DownColour(0x1f, 0x77, 0xb4);
const QColor TrafficGraph::UpColour(0xe0, 0x6c, 0x00);

namespace {

// The smallest of 1, 2 and 5 times a power of 1024 or of ten (in its unit) that is at least bytes:
// the scale's top stays a round figure.
quint64 roundScale(quint64 bytes) {
    quint64 unit = 1;
    // The unit grows by 1024 while bytes holds at least 1024 units; 3000 bytes gives unit 1024.
    while (bytes / unit >= 1024)
        unit *= 1024;
    // Then tries 1, 2, 5, 10, 20, 50... units; for 3000, 1024 and 2048 are too small and 5120 is
    // returned, while 1024 returns 1024 exactly.
    for (quint64 step = 1;; step *= 10)
        for (const quint64 m : {1, 2, 5})
            if (m * step * unit >= bytes)
                return m * step * unit;
}

} // namespace

TrafficGraph::TrafficGraph(QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Traffic of the last 5 minutes"));
}

void TrafficGraph::setHistory(const TrafficHistory* history) {
    m_history = history;
    update();
}

QSize TrafficGraph::sizeHint() const {
    const int line = fontMetrics().height();
    // Sized in text lines so the graph follows the font; a 16-pixel line asks for 480 by 160.
    return {line * 30, line * 10};
}

QSize TrafficGraph::minimumSizeHint() const {
    const int line = fontMetrics().height();
    return {line * 16, line * 6};
}

void TrafficGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const QPalette& colours = palette();
    p.fillRect(rect(), colours.base());

    // At least 1024, so an idle or absent history still gets a scale and the division by top below
    // never meets zero.
    const quint64 top = roundScale(std::max<quint64>(m_history ? m_history->peak() : 0, 1024));
    const QString topText = TrafficHistory::formatBytes(top) + QStringLiteral("/s");
    // The left margin is the top label's width plus half a line; the bottom keeps 1.5 lines for
    // the axis labels.
    const QRectF area(QPointF(metrics.horizontalAdvance(topText) + line / 2, line / 2),
                      QPointF(width() - line / 2, height() - line * 1.5));
    // Too small to plot in: only the background is painted.
    if (area.width() < 10 || area.height() < 10)
        return;

    // The frame, a quarter grid and the scale.
    p.setPen(QPen(colours.mid().color(), 0));
    // i from 0 to 4 gives five lines each way, the frame's edges included.
    for (int i = 0; i <= 4; ++i) {
        const qreal y = area.top() + area.height() * i / 4;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        const qreal x = area.left() + area.width() * i / 4;
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    p.setPen(colours.text().color());
    p.drawText(QRectF(0, area.top() - line / 2, area.left() - line / 4, line),
               Qt::AlignRight | Qt::AlignVCenter, topText);
    p.drawText(QRectF(0, area.bottom() - line / 2, area.left() - line / 4, line),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    const QRectF axis(area.left(), area.bottom() + line / 4, area.width(), line);
    p.drawText(axis, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("5 min ago"));
    p.drawText(axis, Qt::AlignRight | Qt::AlignTop, QStringLiteral("now"));
    if (!m_history || m_history->samples().isEmpty())
        return;

    // Newest sample at the right edge, one step a second.
    const auto& samples = m_history->samples();
    // Seconds-1 gaps span the width, so a full history reaches the left edge and a shorter one
    // starts part way in.
    const qreal step = area.width() / (TrafficHistory::Seconds - 1);
    const auto point = [&](qsizetype i, quint64 bytes) {
        const qreal x = area.right() - (samples.size() - 1 - i) * step;
        // Rates above top are held at the area's top edge.
        return QPointF(x, area.bottom() - area.height() * std::min<qreal>(1, qreal(bytes) / top));
    };
    QPainterPath down(point(0, samples[0].down));
    QPainterPath up(point(0, samples[0].up));
    for (qsizetype i = 1; i < samples.size(); ++i) {
        down.lineTo(point(i, samples[i].down));
        up.lineTo(point(i, samples[i].up));
    }
    QPainterPath filled = down;
    // Drops from the newest and oldest samples to the baseline so the download line encloses a
    // shape to fill.
    filled.lineTo(point(samples.size() - 1, 0));
    filled.lineTo(point(0, 0));
    filled.closeSubpath();
    QColor fill = DownColour;
    fill.setAlpha(110);
    // The clip keeps the wide antialiased strokes from spilling onto the labels.
    p.setClipRect(area);
    p.fillPath(filled, fill);
    // About 1.5 pixels at 96 dots per inch, 3 at 192.
    const qreal pen = std::max(1.5, line / 8.0);
    // The download's line last: it is what the user watches, and the upload may run along it.
    p.strokePath(up, QPen(UpColour, pen));
    p.strokePath(down, QPen(DownColour, pen));
}
