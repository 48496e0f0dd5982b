/*
 * Fills a band behind each row of the selected line: a wrapped line gets several rectangles, each
 * as wide as the viewport.
 */
#include "Controls/AIDiffEditor/SyncHighlighter.h"

#include <QPainter>

#include "TextEditor/TextEditorWidget.h"

namespace TessalineQuillmere::Controls {

SyncHighlighter::SyncHighlighter(TextEditor::TextEditorWidget& editor)
    : HighlightBrush(QColor::fromRgba(0x14000000)), editor_(editor) {}

void SyncHighlighter::Draw(TextEditor::TextEditorWidget& view, QPainter& painter) {
    // The selection can outlive its line when text is removed, so a number past the end draws
    // nothing.
    if (SelectedLine <= 0 || SelectedLine > editor_.LineCount())
        return;
    view.EnsureVisualLines();
    const qreal width = view.viewport()->width();
    for (const QRectF& row : editor_.LineRowRects(SelectedLine))
        painter.fillRect(QRectF(0, row.top(), width, row.height()), HighlightBrush);
}

}  // namespace TessalineQuillmere::Controls
