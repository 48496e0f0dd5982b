#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>

class QPainter;

namespace TessalineQuillmere::TextEditor {

class TextEditorWidget;

// One document line as the hooks see it: its 1-based number, the document offset of its
// first character and its length without the line break.
struct DocumentLine {
    int Number = 0;
    int Offset = 0;
    int Length = 0;
    int EndOffset() const { return Offset + Length; }
};

// Draws below the text and the selection, in the coordinates of the editor's text view
// (its viewport; x = 0 is the view's left edge, right of the line numbers).
class IBackgroundRenderer {
public:
    virtual ~IBackgroundRenderer() = default;
    virtual void Draw(TextEditorWidget& view, QPainter& painter) = 0;
};

// What a line transformer may change while one line is built.
class LineColorizer {
public:
    struct Change {
        int Start;  // columns in the line
        int End;
        QTextCharFormat Format;
    };

    explicit LineColorizer(const DocumentLine& line) : line_(line) {}

    // Merges format (foreground, decorations, ...) into the document range
    // [startOffset, endOffset) of the line; what lies outside the line is dropped.
    void ChangeLinePart(int startOffset, int endOffset, const QTextCharFormat& format);
    const std::vector<Change>& Changes() const { return changes_; }

private:
    DocumentLine line_;
    std::vector<Change> changes_;
};

// Colours parts of a line each time the editor builds that line.
class ILineTransformer {
public:
    virtual ~ILineTransformer() = default;
    virtual void ColorizeLine(const DocumentLine& line, LineColorizer& colorizer) = 0;
};

// A piece of text shown inside a line that is not part of the document: the caret steps
// over it, selections, copies and the document's text never contain it.
struct InlineElement {
    QString Text;
    QFont Font;
    QColor Foreground;
    QColor Background;
    bool StrikeOut = false;
};

// Places inline elements while a line is built. Per line the editor calls
// StartGeneration, then asks GetFirstInterestedOffset (a document offset, -1 for none)
// from the line start on and calls ConstructElement at that offset, until the generator
// has nothing more inside the line.
class IInlineElementGenerator {
public:
    virtual ~IInlineElementGenerator() = default;
    virtual void StartGeneration(const DocumentLine& line) = 0;
    virtual int GetFirstInterestedOffset(int startOffset) = 0;
    virtual std::optional<InlineElement> ConstructElement(int offset) = 0;
};

}  // namespace TessalineQuillmere::TextEditor
