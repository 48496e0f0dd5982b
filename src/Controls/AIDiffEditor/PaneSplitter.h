#pragma once

#include <QColor>
#include <QSplitter>

namespace TessalineQuillmere::Controls {

// The splitter between the two panes: an 8-pixel gap with a 6-pixel bar in its middle.
// Panes never collapse below their minimum widths.
class PaneSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit PaneSplitter(QWidget* parent = nullptr);

    void SetBarColor(const QColor& color);
    QColor BarColor() const { return barColor_; }

protected:
    QSplitterHandle* createHandle() override;

private:
    QColor barColor_;
};

}  // namespace TessalineQuillmere::Controls
