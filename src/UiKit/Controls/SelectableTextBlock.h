#pragma once

#include <QTextEdit>

namespace TessalineQuillmere::UiKit {

// A read-only, selectable plain text that wraps to its width and is as tall as its lines.
// Lines break between words, and a word too long for a line (a path, an address) breaks
// wherever it must, so no part of the text is ever cut off. Text() is the text as given;
// copying a selection gives its characters unchanged.
class SelectableTextBlock : public QTextEdit {
    Q_OBJECT
public:
    explicit SelectableTextBlock(const QString& text = {}, QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace TessalineQuillmere::UiKit
