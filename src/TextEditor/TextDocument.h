#pragma once

#include <vector>

#include <QString>

#include "TextEditor/PrefixSumIndex.h"

namespace TessalineQuillmere::TextEditor {

// Which lines one change replaced: the 0-based lines [FirstLine, FirstLine + OldLineCount)
// of the document before the change became [FirstLine, FirstLine + NewLineCount).
struct LineChange {
    int FirstLine = 0;
    int OldLineCount = 0;
    int NewLineCount = 0;
};

// Plain text kept as a list of lines joined by "\n". There is always at least one line.
// Offsets count UTF-16 code units; the line break between two lines is one unit.
// Text handed in may use "\r\n", "\r" or "\n"; each becomes one line break.
class TextDocument {
public:
    TextDocument();

    QString Text() const;
    int Length() const { return offsets_.Total() - 1; }
    int LineCount() const { return static_cast<int>(lines_.size()); }
    // Lines are numbered from 1 here, as the editor's users count them.
    const QString& LineText(int number) const { return lines_[number - 1]; }
    int LineOffset(int number) const { return offsets_.SumBefore(number - 1); }
    int LineNumberAt(int offset) const;
    QString TextAt(int offset, int length) const;

    // Replaces [offset, offset + length) by text; offset and length are clamped into the
    // document. Returns the lines the change touched.
    LineChange Replace(int offset, int length, const QString& text);

    static QString NormalizeLineBreaks(const QString& text);

private:
    void ReindexLengths();

    std::vector<QString> lines_;
    PrefixSumIndex offsets_;  // per line: its length plus one for the line break
    mutable QString text_;
    mutable bool textValid_ = true;
};

}  // namespace TessalineQuillmere::TextEditor
