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

// Where the program's edit lies against the new text of one recorded edit.
enum class Side { Before, After, Touching };

Side SideOf(const Span& span, const TextEdit& edit) {
    if (span.End <= edit.Offset)
        return Side::Before;
    if (span.Start >= edit.Offset + Size(edit.Inserted))
        return Side::After;
    return Side::Touching;
}

// Moves the span back across one recorded edit, to the text before that edit. A span after
// the edit's new text moves by the edit's growth; one that touches it takes the edit in.
void PassBack(Span& span, const TextEdit& edit, Side side) {
    const int growth = Size(edit.Inserted) - Size(edit.Removed);
    if (side == Side::After) {
        span.Start -= growth;
        span.End -= growth;
    } else if (side == Side::Touching) {
        span.Start = std::min(span.Start, edit.Offset);
        span.End = std::max(span.End, edit.Offset + Size(edit.Inserted)) - growth;
        span.Growth += growth;
    }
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
    // From the newest step back: a step that the edit left alone moves with the text (its
    // edits after the edit shift by its growth); one whose text it touched is dropped and
    // becomes part of the program's edit for the steps before it.
    for (auto step = undo_.end(); step != undo_.begin();) {
        --step;
        Span probe = span;
        bool untouched = true;
        for (auto edit = step->rbegin(); edit != step->rend() && untouched; ++edit) {
            const Side side = SideOf(probe, *edit);
            untouched = side != Side::Touching;
            PassBack(probe, *edit, side);
        }
        if (untouched) {
            for (auto edit = step->rbegin(); edit != step->rend(); ++edit) {
                const Side side = SideOf(span, *edit);
                if (side == Side::Before)
                    edit->Offset += span.Growth;
                PassBack(span, *edit, side);
            }
            continue;
        }
        for (auto edit = step->rbegin(); edit != step->rend(); ++edit)
            PassBack(span, *edit, Side::Touching);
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
