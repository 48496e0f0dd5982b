/*
 * Hands removed text to the pane as inline blocks, one line at a time. StartGeneration picks the
 * line's list, GetFirstInterestedOffset reports where the next block belongs, and ConstructElement
 * builds it there. The cursor next_ only moves forward within a line, so a list must be sorted by
 * offset.
 */
#include "Controls/AIDiffEditor/DeletionElementGenerator.h"


namespace TessalineQuillmere::Controls {

DeletionElementGenerator::DeletionElementGenerator()
    : DeletionForeground(QStringLiteral("#DC2626")), DeletionBackground(QStringLiteral("#FFF1F2")) {}

void DeletionElementGenerator::StartGeneration(const TextEditor::DocumentLine& line) {
    list_ = nullptr;
    lineStart_ = 0;
    next_ = 0;
    if (!ShowDeletions)
        return;
    const auto found = Deletions.find(line.Number);
    if (found != Deletions.end() && !found->second.empty()) {
        // Points into the map itself, so this line's entry must stay in place while its blocks are
        // generated.
        list_ = &found->second;
        lineStart_ = line.Offset;
    }
}

int DeletionElementGenerator::GetFirstInterestedOffset(int startOffset) {
    if (!list_)
        return -1;
    while (next_ < list_->size() && lineStart_ + (*list_)[next_].Offset < startOffset)
        ++next_;
    return next_ < list_->size() ? lineStart_ + (*list_)[next_].Offset : -1;
}

std::optional<TextEditor::InlineElement> DeletionElementGenerator::ConstructElement(int offset) {
    if (!list_ || next_ >= list_->size() || lineStart_ + (*list_)[next_].Offset != offset)
        return std::nullopt;
    TextEditor::InlineElement block;
    // Advancing here lets several pieces share one offset: the next query at that offset finds the
    // following piece.
    block.Text = (*list_)[next_++].Text;
    block.Font = DeletionFont;
    block.Foreground = DeletionForeground;
    block.Background = DeletionBackground;
    block.StrikeOut = true;
    return block;
}

}  // namespace TessalineQuillmere::Controls
