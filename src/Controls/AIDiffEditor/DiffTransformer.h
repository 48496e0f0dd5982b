#pragma once

#include <map>
#include <vector>

#include <QBrush>

#include "TextEditor/TextEditorHooks.h"

namespace TessalineQuillmere::Controls {

// An inserted run of a rewritten line, in UTF-16 code units from the line's start.
struct InsertedRange {
    int Start = 0;
    int Length = 0;
    bool operator==(const InsertedRange&) const = default;
};

// Colours and underlines the inserted ranges of each line. The owner fills the map and
// redraws; a line's list is replaced whole.
class DiffTransformer : public TextEditor::ILineTransformer {
public:
    DiffTransformer();

    void ColorizeLine(const TextEditor::DocumentLine& line, TextEditor::LineColorizer& colorizer) override;

    QBrush InsertBrush;
    std::map<int, std::vector<InsertedRange>> InsertedRanges;  // 1-based line number
};

}  // namespace TessalineQuillmere::Controls
