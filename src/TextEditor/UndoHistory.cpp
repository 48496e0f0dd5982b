#include "TextEditor/UndoHistory.h"

#include <algorithm>

namespace TessalineQuillmere::TextEditor {

namespace {

// The program's edit as seen from the text after one recorded edit: the range it replaced
// there and how much longer it made the text.
struct Span {
    int Start;
    int End;
    int Growth;
};

int Size(const QString& text) {
    return static_cast<int>(text.size());
}

// Moves the span back across one recorded edit, to the text before that edit. A span
// wholly before the edit's new text moves the edit instead; one wholly after it moves by
// the edit's growth. A span that touches the new text (or absorb) takes the edit in.
// Returns false when the span took the edit in.
bool PassBack(Span& span, TextEdit& edit, bool absorb) {
    const int insertedStart = edit.Offset;
    const int insertedEnd = edit.Offset + Size(edit.Inserted);
    const int editGrowth = Size(edit.Inserted) - Size(edit.Removed);
    if (!absorb && span.End <= insertedStart) {
        edit.Offset += span.Growth;
        return true;
    }
    if (!absorb && span.Start >= insertedEnd) {
        span.Start -= editGrowth;
        span.End -= editGrowth;
        return true;
    }
    span.Start = std::min(span.Start, insertedStart);
    span.End = std::max(span.End, insertedEnd) - editGrowth;
    span.Growth += editGrowth;
    return false;
}

}  // namespace

void UndoHistory::Clear() {
    undo_.clear();
    redo_.clear();
    typingOpen_ = false;
}

void UndoHistory::RecordUserEdit(TextEdit edit, bool typing) {
    redo_.clear();
    if (typing && typingOpen_ && !undo_.empty() && undo_.back().size() == 1) {
        TextEdit& last = undo_.back().front();
        if (last.Removed.isEmpty() && last.Offset + Size(last.Inserted) == edit.Offset) {
            last.Inserted += edit.Inserted;
            return;
        }
    }
    undo_.push_back({std::move(edit)});
    typingOpen_ = typing;
}

void UndoHistory::AppendToLastStep(TextEdit edit) {
    typingOpen_ = false;
    if (undo_.empty())
        return RecordProgramEdit(edit.Offset, Size(edit.Removed), Size(edit.Inserted));
    undo_.back().push_back(std::move(edit));
}

void UndoHistory::RecordProgramEdit(int offset, int removedLength, int insertedLength) {
    redo_.clear();
    typingOpen_ = false;
    Span span{offset, offset + removedLength, insertedLength - removedLength};
    // From the newest step back: each step either moves as a whole or, when the edit
    // touched any of its text, is dropped and becomes part of the program's edit.
    for (auto step = undo_.end(); step != undo_.begin();) {
        --step;
        Span moved = span;
        Step edits = *step;
        bool clear = true;
        for (auto edit = edits.rbegin(); edit != edits.rend() && clear; ++edit)
            clear = PassBack(moved, *edit, false);
        if (clear) {
            *step = std::move(edits);
            span = moved;
            continue;
        }
        for (auto edit = step->rbegin(); edit != step->rend(); ++edit)
            PassBack(span, *edit, true);
        step = undo_.erase(step);
    }
}

UndoHistory::Step UndoHistory::Undo() {
    typingOpen_ = false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(step);
    return step;
}

UndoHistory::Step UndoHistory::Redo() {
    typingOpen_ = false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(step);
    return step;
}

}  // namespace TessalineQuillmere::TextEditor
