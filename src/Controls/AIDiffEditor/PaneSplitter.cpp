#include "Controls/AIDiffEditor/PaneSplitter.h"

#include <QPainter>

namespace TessalineQuillmere::Controls {

namespace {

class BarHandle : public QSplitterHandle {
public:
    BarHandle(Qt::Orientation orientation, PaneSplitter* splitter)
        : QSplitterHandle(orientation, splitter), splitter_(splitter) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect((width() - 6) / 2, 0, 6, height()), splitter_->BarColor());
    }

private:
    PaneSplitter* splitter_;
};

}  // namespace

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(8);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

void PaneSplitter::SetBarColor(const QColor& color) {
    barColor_ = color;
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
}

QSplitterHandle* PaneSplitter::createHandle() {
    return new BarHandle(orientation(), this);
}

}  // namespace TessalineQuillmere::Controls
