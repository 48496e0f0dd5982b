#pragma once

#include <QCheckBox>

namespace TessalineQuillmere::UiKit {

// A check box whose caption wraps at word boundaries when its column is narrower than the
// caption, the box beside the first line; the whole caption toggles it, as a check box's does.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    // The width the indicator, its gap and the style's margins take beside the caption.
    int Chrome() const;
    QRect CaptionRect(int width) const;
    int OneLineHeight() const;
};

}  // namespace TessalineQuillmere::UiKit
