/*
 * Clips document ranges to one line and stores them as columns.
 */
#include "TextEditor/TextEditorHooks.h"

#include <algorithm>

namespace TessalineQuillmere::TextEditor {

// With a line at offsets 10 to 20, the range 5 to 12 becomes columns 0 to 2.
void LineColorizer::ChangeLinePart(int startOffset, int endOffset, const QTextCharFormat& format) {
    const int start = std::max(startOffset, line_.Offset) - line_.Offset;
    const int end = std::min(endOffset, line_.EndOffset()) - line_.Offset;
    if (start < end)
        changes_.push_back({start, end, format});
}

}  // namespace TessalineQuillmere::TextEditor
