#pragma once

#include <vector>

#include <QList>
#include <QRectF>
#include <QTextLayout>

#include "TextEditor/TextEditorHooks.h"

namespace TessalineQuillmere::TextEditor {

// What every line of one editor is built with.
struct LineBuildSettings {
    QFont Font;
    qreal Width = 0;  // wrapping width of the text
    const std::vector<ILineTransformer*>* Transformers = nullptr;
    const std::vector<IInlineElementGenerator*>* Generators = nullptr;
};

// The laid-out rows of one document line. Its display text is the line's text with the
// inline elements spliced in; columns of the document line and positions in the display
// text are mapped both ways, so nothing outside this class sees the elements as text.
class VisualLine {
public:
    VisualLine(const DocumentLine& line, const QString& text, const LineBuildSettings& settings);

    QTextLayout& Layout() { return layout_; }
    const QTextLayout& Layout() const { return layout_; }
    int Height() const { return height_; }
    int DisplayLength() const { return static_cast<int>(layout_.text().size()); }
    bool HasElements() const { return !elements_.empty(); }

    // The caret position of a document column: before any element placed at that column.
    int DisplayColumn(int column) const;
    // The document column of a display position; a position inside or right after an
    // element is the element's own column.
    int DocumentColumn(int displayPosition) const;
    // The display ranges of the characters [startColumn, endColumn), split around the
    // elements so that the elements themselves never take the format.
    QList<QTextLayout::FormatRange> MapRange(int startColumn, int endColumn,
                                             const QTextCharFormat& format) const;

    // The row (QTextLine) holding a display position, and the row at a local y.
    QTextLine RowOf(int displayPosition) const;
    QTextLine RowAt(qreal y) const;
    // A row's rectangle in line coordinates: from its left edge to its end, its full height.
    static QRectF RowRect(const QTextLine& row);

private:
    struct Element {
        int Column;        // document column the element stands before
        int DisplayStart;  // where its text starts in the display text
        int Length;
    };

    int DisplayOfCharacter(int column) const;
    void CollectElements(const DocumentLine& line, const LineBuildSettings& settings,
                         std::vector<std::pair<int, InlineElement>>& found) const;

    std::vector<Element> elements_;
    QTextLayout layout_;
    int height_ = 0;
};

}  // namespace TessalineQuillmere::TextEditor
