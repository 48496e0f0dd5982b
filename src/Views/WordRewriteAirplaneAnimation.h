#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace TessalineQuillmere::Views {

// The Word page's placeholder while no document is chosen: two clouds drifting right to left
// across the upper part while they fade in and out, a paper plane bobbing 12 px up and down,
// three pulsing dots and two lines of text. Drawn with QPainter; it animates only while shown.
class WordRewriteAirplaneAnimation : public QWidget {
    Q_OBJECT
public:
    explicit WordRewriteAirplaneAnimation(QWidget* parent = nullptr);

    // The animated values at a moment of the loop, in ms since it started.
    struct Frame {
        QPointF Cloud1;  // top-left corner
        double Cloud1Opacity = 0;
        QPointF Cloud2;
        double Cloud2Opacity = 0;
        double PlaneOffset = 0;  // downwards
        double DotOpacity = 0;
    };
    static Frame FrameAt(qint64 elapsedMs);

    QSize sizeHint() const override { return {520, 420}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer tick_;
    QElapsedTimer clock_;
};

}  // namespace TessalineQuillmere::Views
