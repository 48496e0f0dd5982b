#pragma once

#include <QWidget>

namespace TessalineQuillmere::TextEditor {

class TextEditorWidget;

// The strip left of an editor's text that shows each line's number beside its first row.
class LineNumberMargin : public QWidget {
    Q_OBJECT
public:
    explicit LineNumberMargin(TextEditorWidget& editor);

    int PreferredWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TextEditorWidget& editor_;
};

}  // namespace TessalineQuillmere::TextEditor
