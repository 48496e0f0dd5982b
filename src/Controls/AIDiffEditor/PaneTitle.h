#pragma once

#include <QWidget>

namespace TessalineQuillmere::UiKit {
class ElidedLabel;
}

namespace TessalineQuillmere::Controls {

// The caption and the word count of a pane header, side by side and 10 apart. The header's
// buttons keep their width; when what is left is too narrow for the two texts in a row, the
// count moves under the caption (the header is tall enough for both), and only a narrower
// pane shortens them, each whole in its tool tip.
class PaneTitle : public QWidget {
    Q_OBJECT
public:
    PaneTitle(const QString& caption, const QString& count, QWidget* parent = nullptr);

    UiKit::ElidedLabel* Caption() const { return caption_; }
    UiKit::ElidedLabel* Count() const { return count_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();

    UiKit::ElidedLabel* caption_;
    UiKit::ElidedLabel* count_;
};

}  // namespace TessalineQuillmere::Controls
