#pragma once

#include <QImage>
#include <QWidget>

class QFrame;
class QPushButton;

namespace TessalineQuillmere::Controls {

// The small toolbar that floats above the selected line: a rounded bordered box with two
// buttons and a soft double drop shadow painted around it. The widget's margins hold the
// shadow; PlaceBorderAt puts the visible box's top-left corner at a point.
class FloatingToolbar : public QWidget {
    Q_OBJECT
public:
    explicit FloatingToolbar(QWidget* parent);

    QPushButton* RewriteButton() const { return rewrite_; }
    QPushButton* RestoreButton() const { return restore_; }
    void PlaceBorderAt(const QPoint& topLeft);
    QPoint BorderTopLeft() const;
    // The visible box in the parent's coordinates, at its laid-out size.
    QRect BorderGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFrame* border_;
    QPushButton* rewrite_;
    QPushButton* restore_;
    QImage shadow_;
    QSize shadowSize_;
};

}  // namespace TessalineQuillmere::Controls
