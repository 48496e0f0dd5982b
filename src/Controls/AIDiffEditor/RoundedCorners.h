#pragma once

#include <QWidget>

namespace TessalineQuillmere::Controls {

// Rounds a widget's corners: an overlay that follows its parent's size, lets every mouse
// event through and paints the four corners outside a rounded rectangle in the colour
// of what lies behind the parent.
class RoundedCorners : public QWidget {
    Q_OBJECT
public:
    RoundedCorners(QWidget* parent, qreal radius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};

}  // namespace TessalineQuillmere::Controls
