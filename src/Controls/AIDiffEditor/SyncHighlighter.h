#pragma once

#include <QBrush>

#include "TextEditor/TextEditorHooks.h"

namespace TessalineQuillmere::Controls {

// A faint band behind every visual row of one line of one pane, across the pane's whole
// width. The diff editor gives each pane its own and keeps both on the same line.
class SyncHighlighter : public TextEditor::IBackgroundRenderer {
public:
    explicit SyncHighlighter(TextEditor::TextEditorWidget& editor);

    void Draw(TextEditor::TextEditorWidget& view, QPainter& painter) override;

    QBrush HighlightBrush;
    int SelectedLine = -1;  // 1-based; 0 or less draws nothing

private:
    TextEditor::TextEditorWidget& editor_;
};

}  // namespace TessalineQuillmere::Controls
