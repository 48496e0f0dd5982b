#pragma once

#include <map>
#include <vector>

#include <QColor>
#include <QFont>
#include <QStringList>

#include "TextEditor/TextEditorHooks.h"

namespace TessalineQuillmere::Controls {

// A piece of text the rewrite removed, and the position in the rewritten line (UTF-16
// code units from the line start) before which it was removed.
struct DeletedPiece {
    QString Text;
    int Offset = 0;
    bool operator==(const DeletedPiece&) const = default;
};

// Shows the removed pieces as struck-through blocks inside the rewritten lines, at their
// offsets. The blocks are inline elements: they take room in the row but are no text of
// the document.
class DeletionElementGenerator : public TextEditor::IInlineElementGenerator {
public:
    DeletionElementGenerator();

    void StartGeneration(const TextEditor::DocumentLine& line) override;
    int GetFirstInterestedOffset(int startOffset) override;
    std::optional<TextEditor::InlineElement> ConstructElement(int offset) override;

    std::map<int, std::vector<DeletedPiece>> Deletions;  // 1-based line number
    QColor DeletionForeground;
    QColor DeletionBackground;
    QFont DeletionFont;  // the panes' own
    bool ShowDeletions = false;

private:
    const std::vector<DeletedPiece>* list_ = nullptr;
    int lineStart_ = 0;
    size_t next_ = 0;
};

}  // namespace TessalineQuillmere::Controls
