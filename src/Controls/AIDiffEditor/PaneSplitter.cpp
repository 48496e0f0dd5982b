#include "Controls/AIDiffEditor/PaneSplitter.h"

#include <cmath>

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

int MinimumWidth(const QWidget* pane) {
    return pane->minimumWidth() > 0 ? pane->minimumWidth() : pane->minimumSizeHint().width();
}

}  // namespace

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(8);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    // Only the user's drags move the splitter; the shares are the widths they left.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        const QList<int> widths = sizes();
        shares_.assign(widths.begin(), widths.end());
    });
}

void PaneSplitter::SetBarColor(const QColor& color) {
    barColor_ = color;
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
}

QSplitterHandle* PaneSplitter::createHandle() {
    return new BarHandle(orientation(), this);
}

void PaneSplitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    ApplyShares();
}

void PaneSplitter::ApplyShares() {
    const int panes = count();
    if (panes == 0)
        return;
    if (static_cast<int>(shares_.size()) != panes)
        shares_.assign(panes, 1.0);
    const int available = width() - handleWidth() * (panes - 1);

    // Star sizing: hold every pane whose share is below its minimum at that minimum, then
    // share what is left among the others, until no share falls below its minimum.
    std::vector<bool> held(panes, false);
    std::vector<double> widths(panes, 0);
    for (bool changed = true; changed;) {
        changed = false;
        double rest = available;
        double shareSum = 0;
        for (int i = 0; i < panes; ++i) {
            if (held[i])
                rest -= MinimumWidth(widget(i));
            else
                shareSum += shares_[i];
        }
        for (int i = 0; i < panes; ++i) {
            if (held[i]) {
                widths[i] = MinimumWidth(widget(i));
                continue;
            }
            widths[i] = shareSum > 0 ? rest * shares_[i] / shareSum : 0;
            if (widths[i] < MinimumWidth(widget(i))) {
                held[i] = true;
                changed = true;
            }
        }
    }
    // Whole pixels that add up to the total: round the running sum, not each width.
    QList<int> sizes;
    double sum = 0;
    int placed = 0;
    for (double w : widths) {
        sum += w;
        const int edge = static_cast<int>(std::lround(sum));
        sizes.append(edge - placed);
        placed = edge;
    }
    setSizes(sizes);
}

}  // namespace TessalineQuillmere::Controls
