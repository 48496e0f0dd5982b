/*
 * Draws and edits plain text held as lines, each with a cached layout and an entry in a height
 * index that turns line numbers into vertical positions and back. User input goes through
 * UserReplace and program edits through Replace; both record the change in the undo history and
 * end in ApplyReplace, which changes the document, moves caret and anchor, and marks the touched
 * lines as needing layout. Layout is put off until EnsureVisualLines runs, at the next paint,
 * resize or geometry query, so code that reads positions calls it first. It also restores the
 * scroll position, because new heights shift the lines below. Line numbers are 1-based, while the
 * indexes into visual_, heights_ and dirty_ are 0-based.
 */
#include "TextEditor/TextEditorWidget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include "TextEditor/LineNumberMargin.h"

namespace TessalineQuillmere::TextEditor {

namespace {
const QString kEndOfLineMark = QStringLiteral("\u21B5");  // ↵
// Shared by CaretRect and the painting, so the rectangle used for scrolling and input methods is
// as wide as the caret drawn.
constexpr int kCaretWidth = 2;

// The platform's Redo holds Ctrl+Y only in the Windows key scheme; on X11, GNOME and KDE
// it is Ctrl+Shift+Z alone, yet most editors there take Ctrl+Y as well.
bool IsRedoKey(const QKeyEvent* key) {
    // The second test wants exactly Ctrl+Y: with Shift or Alt held as well the combination differs
    // and does not match.
    return key->matches(QKeySequence::Redo) || key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}
}  // namespace

// margin_ must exist before UpdateMargin, which asks it for its width. The document begins with
// one empty line, so visual_ gets one empty slot and heights_ a placeholder of 1 that the first
// layout replaces.
TextEditorWidget::TextEditorWidget(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);

    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    margin_ = new LineNumberMargin(*this);
    visual_.resize(1);
    heights_.Reset({1});
    UpdateMargin();

    // The timer only flips the flag; paintEvent decides whether a caret is drawn, and RestartBlink
    // sets the flag again after each move.
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update();
    });
}

TextEditorWidget::~TextEditorWidget() = default;

// ---- document ---------------------------------------------------------------------------

DocumentLine TextEditorWidget::Line(int number) const {
    number = std::clamp(number, 1, LineCount());
    return {number, document_.LineOffset(number), static_cast<int>(document_.LineText(number).size())};
}

// Replaces everything without an undo step: the history is emptied and ApplyReplace is called
// directly, not through Replace. TextChanged is emitted before the caret is set to 0. With the
// caret at 5 of 10 characters and 3 new ones, ApplyReplace moves it to 3 and reports that, then
// the move to 0 is reported here.
void TextEditorWidget::SetText(const QString& text) {
    history_.Clear();
    ApplyReplace(0, TextLength(), text);
    const int before = caret_;
    caret_ = anchor_ = 0;
    preferredX_ = -1;
    verticalScrollBar()->setValue(0);
    if (before != caret_)
        AfterCaretMaybeMoved();
}

// The length is clamped against the clamped offset: offset 8 and length 10 in a text of 12 replace
// 4 units.
void TextEditorWidget::Replace(int offset, int length, const QString& text) {
    offset = std::clamp(offset, 0, TextLength());
    length = std::clamp(length, 0, TextLength() - offset);
    // Normalised before recording, so that the recorded size matches what the document will hold:
    // "a\r\nb" counts 3 units, not 4. Undo removes text by this size.
    const QString inserted = TextDocument::NormalizeLineBreaks(text);
    // Recorded before it is applied: the edits that TextChanged's handlers make come after.
    // Only the user's own steps keep the text they replace.
    if (applyingUserEdit_)
        history_.AppendToLastStep({offset, document_.TextAt(offset, length), inserted});
    else
        history_.RecordProgramEdit(offset, length, static_cast<int>(inserted.size()));
    ApplyReplace(offset, length, inserted);
}

// The one place where the document's text changes. It records nothing itself; Replace and
// UserReplace record beforehand, while Undo and Redo replay what was recorded.
void TextEditorWidget::ApplyReplace(int offset, int length, const QString& text, bool caretFollows) {
    offset = std::clamp(offset, 0, TextLength());
    length = std::clamp(length, 0, TextLength() - offset);
    const int oldLength = TextLength();
    const LineChange change = document_.Replace(offset, length, text);
    const int delta = TextLength() - oldLength;
    // Derived from the growth of the document rather than from text.size(), since the document
    // turns "\r\n" into one unit. Replacing 4 units by "a\r\nb" gives a delta of -1 and an
    // inserted length of 3.
    const int insertedLength = length + delta;
    // Positions before the change stay, positions after it move with the text, positions
    // inside it go to its end. A position at an insertion point stays before the new text,
    // except the caret of the user's own edit, which goes after it.
    auto adjust = [&](int position, bool follows) {
        // With offset 4, length 3 and 5 units inserted (delta 2), position 3 stays, 5 goes to 9
        // and 10 goes to 12. Position 4 stays, or goes to 9 when it follows.
        if (position < offset || (position == offset && !follows))
            return position;
        if (position >= offset + length)
            return position + delta;
        return offset + insertedLength;
    };
    // Both ends are adjusted before any signal goes out, so handlers never see a caret that
    // belongs to the old text.
    caret_ = adjust(caret_, caretFollows);
    anchor_ = adjust(anchor_, caretFollows);
    // Has to come before TextChanged: geometry queries index visual_ and heights_ by line number,
    // and both must match the new line count by the time a handler asks.
    OnLinesChanged(change);
    viewport()->update();
    if (!replayingStep_)
        emit TextChanged();
    // Last, because handlers of TextChanged may have edited again and moved the caret. Such a
    // nested edit has then reported it already, and the comparison inside keeps it from being
    // reported twice.
    AfterCaretMaybeMoved();
}

// Brings the per-line caches in step with the document. With an unchanged line count the slots
// stay in place and only lose their layout, so typing within a line avoids the full rebuild of the
// height index below.
void TextEditorWidget::OnLinesChanged(const LineChange& change) {
    if (change.OldLineCount == change.NewLineCount) {
        for (int i = 0; i < change.NewLineCount; ++i)
            Invalidate(change.FirstLine + i);
        return;
    }
    // Slots of replaced lines go, and empty ones take their place. If line index 2 became three
    // lines, slots 2 to 4 are empty and the old slot 3 moves to 5 with its layout kept.
    auto first = visual_.begin() + change.FirstLine;
    visual_.erase(first, first + change.OldLineCount);
    // unique_ptr cannot be copied, so the empty slots are made in a vector of their own and moved
    // in.
    std::vector<std::unique_ptr<VisualLine>> added(change.NewLineCount);
    visual_.insert(visual_.begin() + change.FirstLine, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    // Line numbers moved: rebuild the height index and lay out what is missing.
    const int estimate = static_cast<int>(std::ceil(QFontMetricsF(font_).height()));
    // Lines with a layout keep their real height; the others count as one row of the font until
    // BuildLine finds how far they wrap.
    std::vector<int> heights;
    heights.reserve(visual_.size());
    for (const auto& line : visual_)
        heights.push_back(line ? line->Height() : estimate);
    heights_.Reset(heights);
    // The old entries are indexes from before the shift, so the list is made anew from the empty
    // slots.
    dirty_.clear();
    for (int i = 0; i < static_cast<int>(visual_.size()); ++i) {
        if (!visual_[i])
            dirty_.push_back(i);
    }
    UpdateMargin();
}

// ---- caret and selection ----------------------------------------------------------------

void TextEditorWidget::SetCaretOffset(int offset) {
    MoveCaret(offset, false);
}

// The anchor goes to the start and the caret to the end, so extending with Shift continues from
// the end. A negative length selects nothing, and MoveCaret clamps the end to the text.
void TextEditorWidget::Select(int start, int length) {
    start = std::clamp(start, 0, TextLength());
    anchor_ = start;
    MoveCaret(start + std::max(0, length), true);
}

// The route for caret moves that are not part of an edit. ApplyReplace sets caret_ directly
// instead, because CloseTyping here ends the run of typing in the history and would do so after
// every typed character. preferredX_ is left alone; callers that move sideways reset it
// themselves.
void TextEditorWidget::MoveCaret(int offset, bool keepAnchor) {
    caret_ = std::clamp(offset, 0, TextLength());
    if (!keepAnchor)
        anchor_ = caret_;
    history_.CloseTyping();
    RestartBlink();
    viewport()->update();
    AfterCaretMaybeMoved();
}

void TextEditorWidget::AfterCaretMaybeMoved() {
    if (caret_ == lastReportedCaret_)
        return;
    // Stored before the signal, so a handler that moves the caret again compares against this
    // position and not the one before it.
    lastReportedCaret_ = caret_;
    emit CaretPositionChanged();
}

void TextEditorWidget::Cut() {
    if (readOnly_ || SelectionLength() == 0)
        return;
    // Copying comes first, since the replacement removes the selected text.
    Copy();
    UserReplace(SelectionStart(), SelectionLength(), {});
}

void TextEditorWidget::Copy() {
    // Without a selection the clipboard keeps what it holds.
    if (SelectionLength() > 0)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TextEditorWidget::Paste() {
    if (readOnly_)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    // A clipboard without text gives an empty string; stopping here keeps the selection from being
    // replaced by nothing.
    if (!text.isEmpty())
        InsertUserText(text);
}

// Leaves the scroll position as it is, although the caret goes to the end: EnsureCaretVisible is
// not called.
void TextEditorWidget::SelectAll() {
    anchor_ = 0;
    MoveCaret(TextLength(), true);
}

void TextEditorWidget::Undo() {
    if (readOnly_ || !history_.CanUndo())
        return;
    // The first edit of a step is the user's own; changes made by TextChanged's handlers were
    // appended after it. The caret is therefore placed by the first edit, right after the text it
    // gives back.
    const UndoHistory::Step step = history_.Undo();
    ReplayStep(
        [&] {
            // Backwards, because each offset refers to the text its predecessors left. If "x" went
            // in at 5 and then "yy" at 2, the x now stands at 7; removing "yy" first brings it
            // back to 5, where its own edit expects it.
            for (auto edit = step.rbegin(); edit != step.rend(); ++edit)
                ApplyReplace(edit->Offset, static_cast<int>(edit->Inserted.size()), edit->Removed);
        },
        step.front().Offset + static_cast<int>(step.front().Removed.size()));
}

void TextEditorWidget::Redo() {
    if (readOnly_ || !history_.CanRedo())
        return;
    const UndoHistory::Step step = history_.Redo();
    ReplayStep(
        [&] {
            // Forwards, in the order the edits were first made, so that each offset fits the text
            // again.
            for (const TextEdit& edit : step)
                ApplyReplace(edit.Offset, static_cast<int>(edit.Removed.size()), edit.Inserted);
        },
        step.front().Offset + static_cast<int>(step.front().Inserted.size()));
}

// A step's edits are one change for the document's listeners: in between, the text may be
// in a state that no listener should repair (a line break back before its repair is undone).
void TextEditorWidget::ReplayStep(const std::function<void()>& apply, int caret) {
    {
        // Reset at the end of the block and not later: an edit made by a handler of the signals
        // below must announce itself with its own TextChanged.
        QScopedValueRollback replaying(replayingStep_, true);
        apply();
    }
    // The caret is final before TextChanged goes out, so listeners read text and caret that belong
    // together.
    MoveCaret(caret, false);
    emit TextChanged();
    EnsureCaretVisible();
}

// Expects a range inside the document, as the selection and the character and word searches give
// it. Records one undo step, then applies it.
void TextEditorWidget::UserReplace(int offset, int length, const QString& text) {
    const QString inserted = TextDocument::NormalizeLineBreaks(text);
    const QString removed = document_.TextAt(offset, length);
    // Only a single unit put in without replacing anything counts as typing. A line break, a paste
    // of two characters, a character made of a surrogate pair or typing over a selection does not.
    const bool typing = removed.isEmpty() && inserted.size() == 1 && inserted != u"\n";
    history_.RecordUserEdit({offset, removed, inserted}, typing);
    // The caret rides along with the change (and with any change that TextChanged's
    // handlers make in turn), so it ends right after the inserted text.
    caret_ = anchor_ = offset + length;
    {
        // While this is set, a Replace called from a TextChanged handler joins the step just
        // recorded, so one Undo takes back the user's edit and the reaction to it together.
        QScopedValueRollback applying(applyingUserEdit_, true);
        // The caret stands at the end of the replaced range and follows: replacing 3 units at 10
        // by one character moves it from 13 to 11.
        ApplyReplace(offset, length, inserted, true);
    }
    // The text has changed, so the next vertical move takes its x from the caret's new place.
    preferredX_ = -1;
    RestartBlink();
    EnsureCaretVisible();
}

// Shared by typed characters, Return, pasted text and input method commits, so the read-only check
// and the replacement of a selection hold for all of them.
void TextEditorWidget::InsertUserText(const QString& text) {
    if (readOnly_)
        return;
    UserReplace(SelectionStart(), SelectionLength(), text);
}

// A selection is removed as a whole, whatever word says. At the start of a line the step back
// covers the line break, which joins the two lines; at offset 0 nothing is left to delete and no
// undo step is recorded.
void TextEditorWidget::DeleteBackward(bool word) {
    if (readOnly_)
        return;
    if (SelectionLength() > 0)
        return UserReplace(SelectionStart(), SelectionLength(), {});
    const int start = word ? PreviousWordStart(caret_) : PreviousCharacter(caret_);
    if (start < caret_)
        UserReplace(start, caret_ - start, {});
}

// At the end of a line the range is the line break, so the next line is pulled up; at the end of
// the text the range is empty and nothing happens.
void TextEditorWidget::DeleteForward(bool word) {
    if (readOnly_)
        return;
    if (SelectionLength() > 0)
        return UserReplace(SelectionStart(), SelectionLength(), {});
    const int end = word ? NextWordStart(caret_) : NextCharacter(caret_);
    if (end > caret_)
        UserReplace(caret_, end - caret_, {});
}

// Steps over a whole grapheme, so the caret never stops inside one: "e" followed by a combining
// accent is two units but one step. At the end of a line the step is the one unit of the line
// break.
int TextEditorWidget::NextCharacter(int offset) const {
    const DocumentLine line = Line(document_.LineNumberAt(offset));
    if (offset >= line.EndOffset())
        return std::min(offset + 1, TextLength());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, document_.LineText(line.Number));
    finder.setPosition(offset - line.Offset);
    const qsizetype next = finder.toNextBoundary();
    // The finder returns -1 when no boundary is left; the end of the line stands in for it.
    return next < 0 ? line.EndOffset() : line.Offset + static_cast<int>(next);
}

// Mirror of NextCharacter: from the first column it steps onto the end of the line before, and at
// offset 0 it stays.
int TextEditorWidget::PreviousCharacter(int offset) const {
    const DocumentLine line = Line(document_.LineNumberAt(offset));
    if (offset <= line.Offset)
        return std::max(offset - 1, 0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, document_.LineText(line.Number));
    finder.setPosition(offset - line.Offset);
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? line.Offset : line.Offset + static_cast<int>(previous);
}

// Word boundaries lie at the ends of words too, so only those that start an item count. In "foo
// bar" from 0, the boundary at 3 is passed over and 4 is returned; from 4 no further word starts,
// which gives the end of the line.
int TextEditorWidget::NextWordStart(int offset) const {
    const DocumentLine line = Line(document_.LineNumberAt(offset));
    if (offset >= line.EndOffset())
        return std::min(offset + 1, TextLength());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, document_.LineText(line.Number));
    finder.setPosition(offset - line.Offset);
    for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return line.Offset + static_cast<int>(next);
    }
    return line.EndOffset();
}

// Searches backwards for the start of a word: in "foo bar", 6 gives 4, and 4 gives 0. With only
// spaces before the offset, the result is the start of the line.
int TextEditorWidget::PreviousWordStart(int offset) const {
    const DocumentLine line = Line(document_.LineNumberAt(offset));
    if (offset <= line.Offset)
        return std::max(offset - 1, 0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, document_.LineText(line.Number));
    finder.setPosition(offset - line.Offset);
    for (qsizetype previous = finder.toPreviousBoundary(); previous >= 0; previous = finder.toPreviousBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return line.Offset + static_cast<int>(previous);
    }
    return line.Offset;
}

// The offset `rows` visual rows above (negative) or below the caret, at the remembered x.
int TextEditorWidget::VerticalTarget(int rows) {
    // Rows exist only in laid out lines, so layout comes before any of them is looked up.
    EnsureVisualLines();
    int number = CaretLine();
    const DocumentLine line = Line(number);
    VisualLine* visual = &Visual(number);
    // Inline elements take up columns of the layout but not of the document, so columns are
    // converted on the way in here and back again on the way out.
    const int display = visual->DisplayColumn(caret_ - line.Offset);
    QTextLine row = visual->RowOf(display);
    // Taken only at the first of several vertical moves: passing through a short line must not
    // pull the caret left for good.
    if (preferredX_ < 0)
        preferredX_ = row.cursorToX(display);
    int rowIndex = row.lineNumber();
    // Walks row by row, through the rows of a wrapped line first and then to the first row of the
    // next line. Running out of lines gives the end of the text.
    for (; rows > 0; --rows) {
        if (rowIndex + 1 < visual->Layout().lineCount()) {
            ++rowIndex;
        } else if (number < LineCount()) {
            visual = &Visual(++number);
            rowIndex = 0;
        } else {
            return TextLength();
        }
    }
    // Upwards a new line is entered at its last row, and running past the first line gives offset
    // 0.
    for (; rows < 0; ++rows) {
        if (rowIndex > 0) {
            --rowIndex;
        } else if (number > 1) {
            visual = &Visual(--number);
            rowIndex = visual->Layout().lineCount() - 1;
        } else {
            return 0;
        }
    }
    const QTextLine target = visual->Layout().lineAt(rowIndex);
    int position = target.xToCursor(preferredX_);
    // On a wrapped row the end position belongs to the next row; stay on this one.
    const int rowEnd = target.textStart() + target.textLength();
    // With a row covering columns 0 to 9, the end position 10 is already the start of the next
    // row, so 9 is used. The last row has no successor and keeps its end; an empty row cannot step
    // back.
    if (position == rowEnd && rowIndex + 1 < visual->Layout().lineCount() && position > target.textStart())
        --position;
    return Line(number).Offset + visual->DocumentColumn(position);
}

// Home and End work on the visual row that holds the caret, which in a wrapped line is only part
// of the document line.
int TextEditorWidget::RowEdge(bool end) {
    EnsureVisualLines();
    const DocumentLine line = Line(CaretLine());
    VisualLine& visual = Visual(line.Number);
    const QTextLine row = visual.RowOf(visual.DisplayColumn(caret_ - line.Offset));
    if (!end)
        return line.Offset + visual.DocumentColumn(row.textStart());
    int position = row.textStart() + row.textLength();
    if (row.lineNumber() + 1 < visual.Layout().lineCount() && position > row.textStart())
        --position;  // before the space the row wrapped at
    return line.Offset + visual.DocumentColumn(position);
}

// In viewport coordinates, and not clipped to the view. With top padding 4, scroll value 100, line
// top 120 and row y 16, the caret is at y 40. Layout runs first because it may also change the
// scroll value read here.
QRectF TextEditorWidget::CaretRect() {
    EnsureVisualLines();
    const DocumentLine line = Line(CaretLine());
    VisualLine& visual = Visual(line.Number);
    const int display = visual.DisplayColumn(caret_ - line.Offset);
    const QTextLine row = visual.RowOf(display);
    const qreal x = padding_.left() + row.cursorToX(display);
    const qreal y = padding_.top() - ScrollY() + LineTop(line.Number) + row.y();
    return QRectF(x, y, kCaretWidth, row.height());
}

void TextEditorWidget::EnsureCaretVisible() {
    const QRectF caret = CaretRect();
    QScrollBar* bar = verticalScrollBar();
    // Rounding goes away from the view so that the caret is fully uncovered: a top of -3.4 scrolls
    // up by 4. The bottom edge counts only when the top is not cut off.
    if (caret.top() < 0)
        bar->setValue(bar->value() + static_cast<int>(std::floor(caret.top())));
    else if (caret.bottom() > viewport()->height())
        bar->setValue(bar->value() + static_cast<int>(std::ceil(caret.bottom() - viewport()->height())));
}

// Shows the caret at once, so it stays visible while it moves. One flash is an on and an off
// phase, hence half the time per toggle: 1000 ms toggles every 500. A time of 0 means no blinking.
void TextEditorWidget::RestartBlink() {
    caretShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        blinkTimer_.start(flash / 2);
    else
        blinkTimer_.stop();
}

// ---- options and hooks ------------------------------------------------------------------

void TextEditorWidget::SetShowLineNumbers(bool show) {
    showLineNumbers_ = show;
    UpdateMargin();
}

void TextEditorWidget::SetShowEndOfLineMarks(bool show) {
    // The marks are drawn after the text and are not part of the layout, so a repaint is enough.
    showEndOfLine_ = show;
    viewport()->update();
}

void TextEditorWidget::SetTextPadding(const QMargins& padding) {
    // The horizontal padding narrows the width lines wrap at, so the layouts have to be built
    // again.
    padding_ = padding;
    Redraw();
}

void TextEditorWidget::SetEditorFont(const QFont& font) {
    font_ = font;
    UpdateMargin();
    // Needed even if the text width stays the same: row heights and wrapping depend on the font,
    // and EnsureVisualLines by itself notices only a changed width.
    Redraw();
}

void TextEditorWidget::SetTextColor(const QColor& color) {
    // The colour is given to the painter as its pen at each paint, so the layouts remain valid.
    textColor_ = color;
    viewport()->update();
}

void TextEditorWidget::SetBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    viewport()->update();
    margin_->update();
}

void TextEditorWidget::SetEndOfLineMarkColor(const QColor& color) {
    endOfLineColor_ = color;
    viewport()->update();
}

void TextEditorWidget::SetLineNumberColor(const QColor& color) {
    lineNumberColor_ = color;
    margin_->update();
}

// Only the pointer is kept, so the renderer must live as long as the editor may paint. Renderers
// draw in the order they were added, later ones on top.
void TextEditorWidget::AddBackgroundRenderer(IBackgroundRenderer* renderer) {
    backgroundRenderers_.push_back(renderer);
    viewport()->update();
}

// Transformers run while a line is built, not while it is painted. When one would colour a line
// differently, Redraw or RedrawLine has to be called for that to show. The pointer is not owned.
void TextEditorWidget::AddLineTransformer(ILineTransformer* transformer) {
    transformers_.push_back(transformer);
    Redraw();
}

// Inline elements take up room and can change where a line wraps, so every line is built again.
// The pointer is not owned.
void TextEditorWidget::AddElementGenerator(IInlineElementGenerator* generator) {
    generators_.push_back(generator);
    Redraw();
}

// ---- layout -----------------------------------------------------------------------------

void TextEditorWidget::Redraw() {
    // More than a repaint: every line gets a new layout, at the next paint or geometry query.
    allDirty_ = true;
    viewport()->update();
    margin_->update();
}

void TextEditorWidget::RedrawLine(int number) {
    if (number < 1 || number > LineCount())
        return;
    // Built at the next paint or geometry query: a burst of streamed chunks into one line
    // lays it out once per frame, not once per chunk.
    Invalidate(number - 1);
    viewport()->update();
    margin_->update();
}

// For renderers whose picture changed while the text did not: all is painted again, but no line is
// laid out.
void TextEditorWidget::RedrawBackground() {
    viewport()->update();
}

qreal TextEditorWidget::TextWidth() const {
    // Stays at 1 or more even when the padding is wider than the viewport. The value is a whole
    // number held in a qreal, which makes the exact comparison with builtWidth_ sound.
    return std::max(1, viewport()->width() - padding_.left() - padding_.right());
}

// Takes a 0-based index, unlike Line. Height changes are announced only if the height really
// differs, so typing within a row does not repaint the number column from here.
void TextEditorWidget::BuildLine(int index) {
    const DocumentLine line = Line(index + 1);
    const LineBuildSettings settings{font_, TextWidth(), &transformers_, &generators_};
    visual_[index] = std::make_unique<VisualLine>(line, document_.LineText(line.Number), settings);
    const int height = visual_[index]->Height();
    if (heights_.Value(index) != height) {
        heights_.Set(index, height);
        OnLineHeightsChanged();
    }
}

// The lines below moved. The layout is often done while the text is painted, after the
// number column was painted or without it being due at all; it must paint again too.
void TextEditorWidget::OnLineHeightsChanged() {
    margin_->update();
    emit LineHeightsChanged();
}

void TextEditorWidget::EnsureVisualLines() {
    // Work is due when everything was invalidated, the wrap width changed, single lines lost their
    // layout or a scroll request waits; 0 means no request, as lines count from 1. Otherwise this
    // returns at once, so callers can use it freely.
    const bool widthChanged = builtWidth_ != TextWidth();
    if (!allDirty_ && !widthChanged && dirty_.empty() && pendingScrollLine_ == 0)
        return;
    const ViewAnchor anchor = CaptureAnchor();  // from the heights before the new layout
    // Kept in a variable because allDirty_ and builtWidth_ are updated below, while RestoreAnchor
    // still has to know which kind of layout took place.
    const bool relaidOut = allDirty_ || widthChanged;
    if (relaidOut) {
        builtWidth_ = TextWidth();
        // Cleared before OnLineHeightsChanged: its listeners may ask for geometry and come back
        // here, and must not start the full layout again.
        allDirty_ = false;
        dirty_.clear();
        // Heights are collected and set in one go, rather than updating the index and notifying
        // listeners for each line.
        std::vector<int> heights;
        heights.reserve(LineCount());
        const LineBuildSettings settings{font_, builtWidth_, &transformers_, &generators_};
        for (int number = 1; number <= LineCount(); ++number) {
            const DocumentLine line = Line(number);
            visual_[number - 1] = std::make_unique<VisualLine>(line, document_.LineText(number), settings);
            heights.push_back(visual_[number - 1]->Height());
        }
        heights_.Reset(heights);
        OnLineHeightsChanged();
    } else {
        for (int index : dirty_) {
            // A listed line may have been built on demand by Visual in the meantime; the empty
            // slot tells which ones still need work.
            if (index < static_cast<int>(visual_.size()) && !visual_[index])
                BuildLine(index);
        }
        dirty_.clear();
    }
    // The scroll bar clamps values to its range, so the range must fit the new heights before
    // either branch below sets a value.
    UpdateScrollBar();
    // A requested scroll wins over holding the view in place. The request is cleared before it is
    // carried out, so a nested call does not repeat it.
    if (pendingScrollLine_ > 0)
        ApplyScrollToLine(std::exchange(pendingScrollLine_, 0));
    else
        RestoreAnchor(anchor, relaidOut);
}

// A partly visible line counts: 16 pixels tall at -15, it still shows one pixel row. A line that
// begins exactly at the bottom edge does not.
bool TextEditorWidget::LineInView(int number) const {
    const int top = padding_.top() + LineTop(number) - ScrollY();
    return top < viewport()->height() && top + heights_.Value(number - 1) > 0;
}

TextEditorWidget::ViewAnchor TextEditorWidget::CaptureAnchor() const {
    ViewAnchor anchor;
    // How far the view's top edge is below the start of the text. At 0 or less the view begins at
    // the text's start or in its padding, and no line is pinned.
    const int y = ScrollY() - padding_.top();
    if (y > 0) {
        anchor.Line = FirstVisibleLine();
        const int height = heights_.Value(anchor.Line - 1);
        // The position inside the line is kept in pixels and as a share of its height. With y 120
        // and the line's top at 100 and height 80, that is 20 pixels and 0.25.
        anchor.Into = y - LineTop(anchor.Line);
        anchor.Fraction = height > 0 ? double(anchor.Into) / height : 0;
    }
    anchor.CaretLine = CaretLine();
    anchor.CaretShown = LineInView(anchor.CaretLine);
    return anchor;
}

void TextEditorWidget::RestoreAnchor(const ViewAnchor& anchor, bool relaidOut) {
    if (anchor.Line > 0 && anchor.Line <= LineCount()) {
        const int height = heights_.Value(anchor.Line - 1);
        // After a full layout the line may wrap differently, so the share is used: 0.25 of a new
        // height of 120 is 30. Otherwise the pixels stay, so that a line growing at its end does
        // not slide; 20 pixels into a line that shrank to 16 become 15.
        const int into = relaidOut ? static_cast<int>(std::lround(anchor.Fraction * height))
                                   : std::min(anchor.Into, std::max(0, height - 1));
        verticalScrollBar()->setValue(padding_.top() + LineTop(anchor.Line) + into);
    }
    // The lines above the caret may have grown and pushed it out. It is brought back only if its
    // line showed before and it is still on that line, so a reader who scrolled away is not pulled
    // back.
    if (anchor.CaretShown && anchor.CaretLine == CaretLine() && !LineInView(anchor.CaretLine))
        ApplyScrollToLine(anchor.CaretLine);
}

// Every line without a layout is listed in dirty_ (or everything is, with allDirty_).
void TextEditorWidget::Invalidate(int index) {
    // Only a line that has a layout is added, which keeps duplicates out of dirty_. heights_ keeps
    // the old height until the line is built, so the lines below do not jump in the meantime.
    if (visual_[index]) {
        visual_[index].reset();
        dirty_.push_back(index);
    }
}

// Builds a missing layout on demand. The reference holds until that line is invalidated or laid
// out again, so it should not be kept across an edit.
VisualLine& TextEditorWidget::Visual(int number) {
    auto& line = visual_[number - 1];
    if (!line)
        BuildLine(number - 1);
    return *line;
}

// Measured from the top of the text; callers add the padding and subtract the scroll value.
int TextEditorWidget::LineTop(int number) const {
    return heights_.SumBefore(number - 1);
}

int TextEditorWidget::ScrollY() const {
    return verticalScrollBar()->value();
}

int TextEditorWidget::FirstVisibleLine() const {
    // In the top padding the position is negative and IndexAt gives the first line; past the end
    // it gives the last.
    return heights_.IndexAt(ScrollY() - padding_.top()) + 1;
}

void TextEditorWidget::UpdateScrollBar() {
    // No scrolling below the end: the last row can reach the bottom edge, no further.
    const int content = heights_.Total() + padding_.top() + padding_.bottom();
    QScrollBar* bar = verticalScrollBar();
    // Text shorter than the view gives a maximum of 0. A smaller range can move the current value,
    // which is why the anchor is captured before this runs.
    bar->setRange(0, std::max(0, content - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(1, static_cast<int>(QFontMetricsF(font_).height())));
}

void TextEditorWidget::UpdateMargin() {
    const int width = showLineNumbers_ ? margin_->PreferredWidth() : 0;
    margin_->setVisible(showLineNumbers_);
    // Setting the margins resizes the viewport, which leads through resizeEvent back to this
    // method; with an unchanged width that round is skipped.
    if (viewportMargins().left() != width)
        setViewportMargins(width, 0, 0, 0);
    const QRect area = contentsRect();
    margin_->setGeometry(area.left(), area.top(), width, area.height());
    margin_->update();
}

// One rectangle per wrapped row, in the coordinates background renderers draw in. Rows outside the
// view are left out, so the list can be empty for a valid line too.
QList<QRectF> TextEditorWidget::LineRowRects(int number) {
    QList<QRectF> rects;
    if (number < 1 || number > LineCount())
        return rects;
    EnsureVisualLines();
    const QPointF origin(padding_.left(), padding_.top() - ScrollY() + LineTop(number));
    const QTextLayout& layout = Visual(number).Layout();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QRectF rect = VisualLine::RowRect(layout.lineAt(i)).translated(origin);
        if (rect.bottom() > 0 && rect.top() < viewport()->height())
            rects.append(rect);
    }
    return rects;
}

void TextEditorWidget::ScrollToLine(int number) {
    // The heights would be out of date here, and a position taken from them wrong. Only the latest
    // request is remembered.
    if (allDirty_ || !dirty_.empty()) {
        // Lines are waiting to be laid out; scroll once they are (see EnsureVisualLines).
        pendingScrollLine_ = number;
        viewport()->update();
        return;
    }
    ApplyScrollToLine(number);
}

// Moves the view as little as needed. In a view of 300 at scroll value 0, a line from 400 to 420
// with bottom padding 4 gives 124, which puts it at the bottom edge. A line taller than the view
// is shown from its top.
void TextEditorWidget::ApplyScrollToLine(int number) {
    number = std::clamp(number, 1, LineCount());
    const int top = padding_.top() + LineTop(number);
    const int bottom = top + Visual(number).Height();
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    if (top < bar->value() || bottom - top > height)
        bar->setValue(top - padding_.top());
    else if (bottom > bar->value() + height)
        bar->setValue(bottom - height + padding_.bottom());
}

// Layout comes first because the maximum depends on the real heights; it also uses up a waiting
// scroll request, which would otherwise move the view away from the end later.
void TextEditorWidget::ScrollToEnd() {
    EnsureVisualLines();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Gives the document offset nearest to a viewport point: above the text 0, below it the end.
// Points on inline elements are mapped back to a document column.
int TextEditorWidget::HitTest(const QPointF& viewPoint) {
    EnsureVisualLines();
    const int contentY = static_cast<int>(viewPoint.y()) + ScrollY() - padding_.top();
    if (contentY < 0)
        return 0;
    if (contentY >= heights_.Total())
        return TextLength();
    const int number = heights_.IndexAt(contentY) + 1;
    VisualLine& visual = Visual(number);
    const QTextLine row = visual.RowAt(contentY - LineTop(number));
    int position = row.xToCursor(viewPoint.x() - padding_.left());
    const int rowEnd = row.textStart() + row.textLength();
    // As in VerticalTarget, a click behind a wrapped row stays on that row and does not land at
    // the start of the next.
    if (position == rowEnd && row.lineNumber() + 1 < visual.Layout().lineCount() && position > row.textStart())
        --position;
    return Line(number).Offset + visual.DocumentColumn(position);
}

// ---- painting ---------------------------------------------------------------------------

void TextEditorWidget::paintEvent(QPaintEvent*) {
    // Before anything is drawn, since layout can change the heights and the scroll value that the
    // positions below are computed from.
    EnsureVisualLines();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), BackgroundColor());
    for (IBackgroundRenderer* renderer : backgroundRenderers_) {
        // Each renderer starts from the same painter state, so a pen, clip or transform set by one
        // does not reach the next or the text.
        painter.save();
        renderer->Draw(*this, painter);
        painter.restore();
    }

    const int selectionStart = SelectionStart();
    const int selectionEnd = selectionStart + SelectionLength();
    QTextCharFormat selectionFormat;
    selectionFormat.setBackground(palette().brush(QPalette::Highlight));
    selectionFormat.setForeground(palette().brush(QPalette::HighlightedText));
    const bool drawCaret = hasFocus() && caretShown_ && !readOnly_;  // a read-only pane shows no caret
    const QFontMetricsF metrics(font_);

    // Goes from the first visible line to the first one below the view, so the work depends on
    // what is shown and not on the length of the document.
    for (int number = FirstVisibleLine(); number <= LineCount(); ++number) {
        const int top = padding_.top() - ScrollY() + LineTop(number);
        if (top >= viewport()->height())
            break;
        const DocumentLine line = Line(number);
        VisualLine& visual = Visual(number);
        const QPointF origin(padding_.left(), top);

        QList<QTextLayout::FormatRange> selections;
        // The part of the selection inside this line, as columns: a selection from 5 to 25 covers
        // columns 0 to 8 of a line from 10 to 18.
        const int from = std::max(selectionStart, line.Offset);
        const int to = std::min(selectionEnd, line.EndOffset());
        if (from < to)
            selections = visual.MapRange(from - line.Offset, to - line.Offset, selectionFormat);
        painter.setPen(TextColor());
        visual.Layout().draw(&painter, origin, selections);

        // In a wrapped line, the selected line break and the end mark belong behind its last row.
        const QTextLine lastRow = visual.Layout().lineAt(visual.Layout().lineCount() - 1);
        const qreal endX = origin.x() + lastRow.cursorToX(visual.DisplayLength());
        const qreal baseline = origin.y() + lastRow.y() + lastRow.ascent();
        // A line ending at 18 has its break between 18 and 19: a selection up to 18 leaves it out,
        // one up to 19 includes it.
        if (selectionStart <= line.EndOffset() && selectionEnd > line.EndOffset()) {
            // The selected line break: a space-wide strip after the line's end.
            painter.fillRect(QRectF(endX, origin.y() + lastRow.y(), metrics.horizontalAdvance(u' '), lastRow.height()),
                             palette().brush(QPalette::Highlight));
        }
        // The last line has no line break after it, so it gets no mark.
        if (showEndOfLine_ && number < LineCount()) {
            painter.setFont(font_);
            painter.setPen(endOfLineColor_);
            painter.drawText(QPointF(endX + 1, baseline), kEndOfLineMark);
        }
        // Both ends are included and still only one line matches, because the line break puts one
        // unit between a line's end and the start of the next. The pen is set again as the end
        // mark may have changed it.
        if (drawCaret && caret_ >= line.Offset && caret_ <= line.EndOffset()) {
            painter.setPen(TextColor());
            visual.Layout().drawCursor(&painter, origin, visual.DisplayColumn(caret_ - line.Offset), kCaretWidth);
        }
    }
}

void TextEditorWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // First, because the margin's width helps to decide the text width compared below.
    UpdateMargin();
    if (builtWidth_ != TextWidth())
        viewport()->update();
    EnsureVisualLines();
    // A change of height alone gives EnsureVisualLines nothing to do, yet range and page step
    // depend on it.
    UpdateScrollBar();
}

// Nothing is shifted on screen: painting reads the scroll value each time, so text and numbers are
// simply painted again.
void TextEditorWidget::scrollContentsBy(int, int) {
    viewport()->update();
    margin_->update();
}

// ---- input ------------------------------------------------------------------------------

bool TextEditorWidget::event(QEvent* event) {
    // Accepting this event makes Qt deliver the key as a normal key press instead of triggering a
    // shortcut elsewhere in the window. A plain letter is claimed, while Ctrl+S, say, stays free
    // for the application.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool printable = !key->text().isEmpty() && key->text().at(0).isPrint()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (printable || key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste
            || key == QKeySequence::SelectAll || key == QKeySequence::Undo || IsRedoKey(key)
            || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete || key->key() == Qt::Key_Home
            || key->key() == Qt::Key_End || key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Finds the first matching entry, works out the target offset by its kind and moves the caret.
// Returns false if the key is no caret movement, so that the edit keys get their turn.
bool TextEditorWidget::HandleMoveKey(QKeyEvent* event) {
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        int kind;
    };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, 0},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, 1},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, 2},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, 3},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 4},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, 5},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, 6},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, 7},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 8},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, 9},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, 10},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, 11},
    };
    for (const Move& move : moves) {
        // The selecting variant of a movement keeps the anchor, the plain one drops the selection.
        const bool select = event->matches(move.select);
        if (!select && !event->matches(move.move))
            continue;
        // Counted in single font rows: a view of 300 pixels with rows of 16 moves by 18. At least
        // one row, so the key also works in a tiny view.
        const int pageRows = std::max(1, viewport()->height() / std::max(1, static_cast<int>(QFontMetricsF(font_).height())));
        const bool vertical = move.kind == 4 || move.kind == 5 || move.kind == 10 || move.kind == 11;
        // Only moves by rows keep the remembered x; all others forget it.
        if (!vertical)
            preferredX_ = -1;
        int target = caret_;
        switch (move.kind) {
        // With a selection, plain Right goes to its end and plain Left to its start, without a
        // further step.
        case 0: target = !select && SelectionLength() ? SelectionStart() + SelectionLength() : NextCharacter(caret_); break;
        case 1: target = !select && SelectionLength() ? SelectionStart() : PreviousCharacter(caret_); break;
        case 2: target = NextWordStart(caret_); break;
        case 3: target = PreviousWordStart(caret_); break;
        case 4: target = VerticalTarget(1); break;
        case 5: target = VerticalTarget(-1); break;
        case 6: target = RowEdge(false); break;
        case 7: target = RowEdge(true); break;
        case 8: target = 0; break;
        case 9: target = TextLength(); break;
        case 10: target = VerticalTarget(pageRows); break;
        case 11: target = VerticalTarget(-pageRows); break;
        }
        // MoveCaret emits CaretPositionChanged, and a handler may reset the remembered x, for
        // instance through SetText. It is put back so that a run of Up or Down keeps its column.
        const qreal keptX = preferredX_;
        MoveCaret(target, select);
        preferredX_ = keptX;
        EnsureCaretVisible();
        return true;
    }
    return false;
}

// Returns true for each recognised key, even if the action did nothing because the editor is
// read-only, so the key does not travel on.
bool TextEditorWidget::HandleEditKey(QKeyEvent* event) {
    if (event == QKeySequence::Copy) return Copy(), true;
    if (event == QKeySequence::Cut) return Cut(), true;
    if (event == QKeySequence::Paste) return Paste(), true;
    if (event == QKeySequence::SelectAll) return SelectAll(), true;
    if (event == QKeySequence::Undo) return Undo(), true;
    if (IsRedoKey(event)) return Redo(), true;
    // The word variants must be tested before plain Backspace and Delete, since those tests look
    // at the key alone and would match with Ctrl held too.
    if (event == QKeySequence::DeleteStartOfWord) return DeleteBackward(true), true;
    if (event == QKeySequence::DeleteEndOfWord) return DeleteForward(true), true;
    if (event->key() == Qt::Key_Backspace) return DeleteBackward(false), true;
    if (event->key() == Qt::Key_Delete) return DeleteForward(false), true;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return InsertUserText(QStringLiteral("\n")), true;
    const QString text = event->text();
    // Ctrl and Meta combinations are left to others; Alt is allowed, so a printable character
    // produced with it is inserted.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return InsertUserText(text), true;
    return false;
}

void TextEditorWidget::keyPressEvent(QKeyEvent* event) {
    if (HandleMoveKey(event) || HandleEditKey(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TextEditorWidget::inputMethodEvent(QInputMethodEvent* event) {
    // Committed text takes the same path as typed text, so read-only mode, selection and undo
    // behave alike.
    if (!event->commitString().isEmpty())
        InsertUserText(event->commitString());
    event->accept();
}

QVariant TextEditorWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Finding the caret's rectangle may have to lay out lines first, which a const method cannot
    // do directly.
    auto* self = const_cast<TextEditorWidget*>(this);
    switch (query) {
    case Qt::ImEnabled: return !readOnly_;
    // CaretRect is relative to the viewport, while the query is answered in the editor's own
    // coordinates.
    case Qt::ImCursorRectangle: return self->CaretRect().toRect().translated(viewport()->pos());
    case Qt::ImFont: return font_;
    case Qt::ImCursorPosition: return caret_ - Line(CaretLine()).Offset;
    // Positions count within the caret's line, which is also the surrounding text reported. An
    // anchor on another line is cut to that line's ends: for a line from 20 to 30, anchor 5 gives
    // 0 and anchor 50 gives 10.
    case Qt::ImAnchorPosition: return std::clamp(anchor_ - Line(CaretLine()).Offset, 0, static_cast<int>(LineText(CaretLine()).size()));
    case Qt::ImSurroundingText: return LineText(CaretLine());
    case Qt::ImCurrentSelection: return SelectedText();
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextEditorWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    preferredX_ = -1;
    selectingWithMouse_ = true;
    // With Shift the old anchor stays, so the click extends the selection; without it the click
    // also sets the anchor for a drag.
    MoveCaret(HitTest(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void TextEditorWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!selectingWithMouse_ || !(event->buttons() & Qt::LeftButton))
        return;
    QScrollBar* bar = verticalScrollBar();
    // Dragging beyond the top or bottom edge scrolls one step per mouse move. HitTest below then
    // sees the new scroll value, and the selection grows along.
    if (event->position().y() < 0)
        bar->setValue(bar->value() - bar->singleStep());
    else if (event->position().y() > viewport()->height())
        bar->setValue(bar->value() + bar->singleStep());
    MoveCaret(HitTest(event->position()), true);
}

void TextEditorWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        selectingWithMouse_ = false;
}

void TextEditorWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int offset = HitTest(event->position());
    const DocumentLine line = Line(document_.LineNumberAt(offset));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, document_.LineText(line.Number));
    finder.setPosition(offset - line.Offset);
    int start = offset - line.Offset;
    int end = start;
    // Inside a word or at its start the word is selected; at another boundary, such as the end of
    // a word, start and end stay equal. In "foo bar", a hit at 5 or at 4 selects 4 to 7, a hit at
    // 3 nothing.
    if (!finder.isAtBoundary() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        if (!finder.isAtBoundary())
            start = static_cast<int>(std::max<qsizetype>(0, finder.toPreviousBoundary()));
        // The search for the end begins at the word's start, also when the backward search found
        // no boundary and start was set to 0.
        finder.setPosition(start);
        end = static_cast<int>(finder.toNextBoundary());
        if (end < 0)
            end = line.Length;
    }
    anchor_ = line.Offset + start;
    MoveCaret(line.Offset + end, true);
    // The button is still down; without this, a small movement before its release would replace
    // the selected word by a drag selection.
    selectingWithMouse_ = false;
}

void TextEditorWidget::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void TextEditorWidget::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The repaint that follows leaves the caret out, as paintEvent draws it only with focus.
    blinkTimer_.stop();
    viewport()->update();
}

void TextEditorWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (!contextMenu_) {
        // Without a menu the event is passed on to the parent widget.
        event->ignore();
        return;
    }
    contextMenu_->exec(event->globalPos());
}

}  // namespace TessalineQuillmere::TextEditor
