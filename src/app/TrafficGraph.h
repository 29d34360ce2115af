#pragma once

#include <QWidget>

class TrafficHistory;

// The Network window's graph: download (filled) and upload (a line) over the last five minutes, one
// sample a second, newest at the right, scaled to the largest rate shown. Drawn with QPainter in
// the widget's logical pixels, so it follows the window's size and the screen's scale.
class TrafficGraph : public QWidget {
    Q_OBJECT

public:
    static const QColor DownColour;
    static const QColor UpColour;

    explicit TrafficGraph(QWidget* parent = nullptr);
    // Drawn from history at each paint; it must outlive the graph or be replaced first.
    void setHistory(const TrafficHistory* history);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TrafficHistory* m_history = nullptr;
};
