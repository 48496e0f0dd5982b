/*
 * Paints the inserted words of a line while the pane lays it out. Ranges are looked up by line
 * number and shifted from line-relative to document offsets; lines without an entry keep their
 * look.
 */
#include "Controls/AIDiffEditor/DiffTransformer.h"

#include <algorithm>

namespace TessalineQuillmere::Controls {

DiffTransformer::DiffTransformer() : InsertBrush(QColor::fromRgba(0xFF008000)) {}

void DiffTransformer::ColorizeLine(const TextEditor::DocumentLine& line, TextEditor::LineColorizer& colorizer) {
    const auto found = InsertedRanges.find(line.Number);
    if (found == InsertedRanges.end())
        return;
    QTextCharFormat format;
    format.setForeground(InsertBrush);
    format.setFontUnderline(true);
    for (const InsertedRange& range : found->second) {
        const int start = line.Offset + range.Start;
        // A range may outlast a shortened line: with the line at 100 to 120, start 15 and length
        // 10 give 115 to 120.
        const int end = std::min(start + range.Length, line.EndOffset());
        if (start < end)  // ranges that start past the line's end are stale: skip them
            colorizer.ChangeLinePart(start, end, format);
    }
}

}  // namespace TessalineQuillmere::Controls
