#pragma once

#include <QLabel>

namespace TessalineQuillmere::UiKit {

// A one-line label that never asks for more width than it gets: a text too long for it loses
// its middle to "…" (the start and the end, a file's name, stay readable; a caption may lose
// its end instead) and the whole text goes to the tool tip. text() is always the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    void SetElideMode(Qt::TextElideMode mode);
    // The text as drawn at the current width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();

    Qt::TextElideMode mode_ = Qt::ElideMiddle;
};

}  // namespace TessalineQuillmere::UiKit
