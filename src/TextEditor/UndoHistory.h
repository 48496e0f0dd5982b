#pragma once

#include <vector>

#include <QString>

namespace TessalineQuillmere::TextEditor {

// One change of a document: at Offset, Removed was replaced by Inserted.
struct TextEdit {
    int Offset = 0;
    QString Removed;
    QString Inserted;
    bool operator==(const TextEdit&) const = default;
};

// The user's edits of one editor, for Undo and Redo. A step is one edit of the user plus
// the edits the program made while reacting to it (a repair inside the same change); they
// are undone together. Any other edit of the program is no step of its own: the steps
// before it move with the text, and only a step whose text it touched is dropped, so the
// user's other edits stay undoable.
class UndoHistory {
public:
    using Step = std::vector<TextEdit>;

    void Clear();
    // A user's edit; typed characters in a row join one step.
    void RecordUserEdit(TextEdit edit, bool typing);
    // The program's edit made while the last user edit was being applied.
    void AppendToLastStep(TextEdit edit);
    // The program replaced removedLength units at offset by insertedLength units.
    void RecordProgramEdit(int offset, int removedLength, int insertedLength);
    void CloseTyping() { typingOpen_ = false; }

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The step to take back (its edits are undone last to first); it moves to the redo list.
    Step Undo();
    // The step to apply again (first to last); it moves back to the undo list.
    Step Redo();

private:
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    bool typingOpen_ = false;
};

}  // namespace TessalineQuillmere::TextEditor
