#pragma once

#include <vector>

#include <QColor>
#include <QSplitter>

namespace TessalineQuillmere::Controls {

// The splitter between the panes: an 8-pixel gap with a 6-pixel bar in its middle. The
// panes are star columns: each gets its share of the whole width (equal shares at first),
// a pane whose share would fall below its minimum width is held at the minimum and the
// others share the rest. Dragging the bar sets the shares to the panes' new widths, so a
// resize of the window keeps the proportions the user chose.
class PaneSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit PaneSplitter(QWidget* parent = nullptr);

    void SetBarColor(const QColor& color);
    QColor BarColor() const { return barColor_; }

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyShares();

    QColor barColor_;
    std::vector<double> shares_;  // per pane; empty until the user drags: all equal
};

}  // namespace TessalineQuillmere::Controls
