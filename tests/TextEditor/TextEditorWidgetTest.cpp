/*
 * Exercises the text editor widget through its public calls and through simulated keys and clicks,
 * then compares the document text, the caret, the selection and the row rectangles with values
 * worked out by hand. The tests share a fixture that gives each of them a new, visible 400 by 300
 * editor, and that size decides where long lines wrap. Before most geometry checks a test calls
 * EnsureVisualLines, so that the row rectangles it reads match the latest text. The line number
 * test goes further and reads pixels from the screen, so it needs an exposed window and strong
 * colours.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "TextEditor/TextEditorWidget.h"

using namespace TessalineQuillmere::TextEditor;

namespace {

// Puts fixed pieces of text at fixed columns of fixed lines.
class FixedElements : public IInlineElementGenerator {
public:
    // Columns count from 0 at the line's start. The pieces of a line must be listed in ascending
    // column order, because the search below moves only forward through them.
    std::map<int, std::vector<std::pair<int, QString>>> pieces;  // line -> (column, text)

    // Starts a pass over one line. It must run before the two calls below, since they work on the
    // line and list stored here; a line without an entry gets a null list and so yields no
    // elements.
    void StartGeneration(const DocumentLine& line) override {
        line_ = line;
        next_ = 0;
        auto found = pieces.find(line.Number);
        list_ = found == pieces.end() ? nullptr : &found->second;
    }
    // Answers with a document offset, not a column, or -1 when the line has no more pieces. Pieces
    // in front of start are skipped for the rest of the pass. With "GONE" at column 2 and "END" at
    // column 5 of a line at offset 0, start 0 gives 2 and start 3 gives 5.
    int GetFirstInterestedOffset(int start) override {
        while (list_ && next_ < list_->size() && line_.Offset + (*list_)[next_].first < start)
            ++next_;
        return list_ && next_ < list_->size() ? line_.Offset + (*list_)[next_].first : -1;
    }
    // Builds the element only at the exact offset of the current piece and then steps to the next
    // piece, so asking again for the same offset does not give the same element twice. A refused
    // offset leaves the position as it was.
    std::optional<InlineElement> ConstructElement(int offset) override {
        if (!list_ || next_ >= list_->size() || line_.Offset + (*list_)[next_].first != offset)
            return std::nullopt;
        InlineElement element;
        element.Text = (*list_)[next_++].second;
        element.Font = QFont();
        element.StrikeOut = true;
        return element;
    }

private:
    DocumentLine line_;
    // Points into the pieces map, so the entry of the line must not be removed while a pass is
    // under way.
    const std::vector<std::pair<int, QString>>* list_ = nullptr;
    size_t next_ = 0;
};

// GoogleTest makes a new fixture object for every test, so text, undo steps and listeners do not
// carry over from one test to the next.
class TextEditorWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor.resize(400, 300);
        editor.show();
    }
    TextEditorWidget editor;
};

TEST_F(TextEditorWidgetTest, InlineElementsTakeRoomButNeverBecomeText) {
    FixedElements elements;
    elements.pieces[1] = {{2, QStringLiteral("GONE")}, {5, QStringLiteral("END")}};
    elements.pieces[2] = {{0, QStringLiteral("EMPTY")}};
    editor.SetText(QStringLiteral("hello\n"));
    // Measured before the generator is added, as the baseline for the wider row and for the
    // average character width used by the click.
    const qreal plainWidth = editor.LineRowRects(1).front().width();
    editor.AddElementGenerator(&elements);
    editor.EnsureVisualLines();

    EXPECT_GT(editor.LineRowRects(1).front().width(), plainWidth + 20);  // room reserved in the row
    EXPECT_GT(editor.LineRowRects(2).front().width(), 10);               // an empty line shows its element
    EXPECT_EQ(editor.Text(), QStringLiteral("hello\n"));
    EXPECT_EQ(editor.LineText(1), QStringLiteral("hello"));

    // The caret steps through document positions only: one stop per character.
    editor.SetCaretOffset(0);
    std::vector<int> stops{editor.CaretOffset()};
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(&editor, Qt::Key_Right);
        stops.push_back(editor.CaretOffset());
    }
    EXPECT_EQ(stops, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 6}));

    // A click in the middle of an element lands on the element's document position.
    const QRectF row = editor.LineRowRects(1).front();
    const qreal charWidth = plainWidth / 5;
    // Two average character widths reach the left edge of "GONE", and 8 pixels more land inside
    // it. The caret has to take offset 2, where the element is anchored.
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {},
                      QPointF(row.left() + 2 * charWidth + 8, row.center().y()).toPoint());
    EXPECT_EQ(editor.CaretOffset(), 2);

    // Selection and copy see the document's text alone.
    editor.SelectAll();
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("hello\n"));
    editor.Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello\n"));
    editor.Select(1, 3);
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("ell"));
}

TEST_F(TextEditorWidgetTest, WrapsLongLinesIntoRowsAndNeverScrollsSideways) {
    // Sixty times five characters make 300, far more than fits in one row of a 400 pixel wide
    // editor.
    editor.SetText(QString(QStringLiteral("word ")).repeated(60) + QStringLiteral("\nshort"));
    editor.EnsureVisualLines();
    const QList<QRectF> rows = editor.LineRowRects(1);
    ASSERT_GT(rows.size(), 2);
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_DOUBLE_EQ(rows[i].top(), rows[i - 1].bottom());
    EXPECT_EQ(editor.LineRowRects(2).size(), 1);
    // The text has two lines; asking for a third gives an empty list rather than a failure.
    EXPECT_EQ(editor.LineRowRects(3).size(), 0);
    EXPECT_FALSE(editor.horizontalScrollBar()->isVisible());
}

TEST_F(TextEditorWidgetTest, ScrollsToALineButNotBelowTheEnd) {
    QStringList lines;
    for (int i = 1; i <= 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    editor.SetText(lines.join(u'\n'));
    editor.ScrollToLine(150);
    ASSERT_FALSE(editor.LineRowRects(150).isEmpty());
    EXPECT_TRUE(editor.LineRowRects(1).isEmpty());

    editor.ScrollToEnd();
    const QRectF last = editor.LineRowRects(200).front();
    // The two bounds together pin the last line to the bottom edge: it must be fully visible, and
    // the space left under it must be smaller than about one row.
    EXPECT_LE(last.bottom(), editor.viewport()->height());
    EXPECT_GT(last.bottom(), editor.viewport()->height() - last.height() - 1);
}

TEST_F(TextEditorWidgetTest, AGrowingLineAtTheTopOfTheViewStaysWhereItIs) {
    QStringList lines;
    for (int i = 1; i <= 100; ++i)
        lines << (i == 50 ? QString(QStringLiteral("word ")).repeated(40) : QStringLiteral("line %1").arg(i));
    editor.SetText(lines.join(u'\n'));
    editor.ScrollToLine(50);
    editor.EnsureVisualLines();
    const QList<QRectF> rows = editor.LineRowRects(50);
    ASSERT_GT(rows.size(), 2);
    // The view's top edge halfway down the line's second row.
    editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->value() + qRound(rows[1].center().y()));
    editor.EnsureVisualLines();
    const double top = editor.LineRowRects(50).front().top();
    ASSERT_LT(top, 0);

    // A word more at the end adds rows below the top edge: what is on screen stays put.
    const int end = editor.Line(50).Offset + editor.Line(50).Length;
    editor.Replace(end, 0, QString(QStringLiteral(" more")).repeated(30));
    editor.EnsureVisualLines();
    ASSERT_GT(editor.LineRowRects(50).size(), rows.size());
    // Compared exactly and not with a tolerance: the added rows are below the top edge, so even a
    // shift of part of a pixel would count as movement.
    EXPECT_EQ(editor.LineRowRects(50).front().top(), top);

    // A new width lays everything out again: the same share of the line stays at the top.
    editor.resize(300, 300);
    editor.EnsureVisualLines();
    EXPECT_LT(editor.LineRowRects(50).front().top(), 0);
    EXPECT_GT(editor.LineRowRects(50).back().bottom(), 0);
}

TEST_F(TextEditorWidgetTest, TypingEditsAndReportsTextAndCaretChanges) {
    editor.SetText(QStringLiteral("ab\ncd"));
    QSignalSpy textChanged(&editor, &TextEditorWidget::TextChanged);
    QSignalSpy caretChanged(&editor, &TextEditorWidget::CaretPositionChanged);
    editor.SetCaretOffset(1);
    QTest::keyClicks(&editor, QStringLiteral("XY"));
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(editor.Text(), QStringLiteral("aXY\nb\ncd"));
    EXPECT_EQ(editor.CaretLine(), 2);
    EXPECT_EQ(textChanged.count(), 3);
    // The explicit SetCaretOffset and the three keys each move the caret. Only a lower bound is
    // set, so further signals for the same key are allowed.
    EXPECT_GE(caretChanged.count(), 4);

    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(editor.Text(), QStringLiteral("aXYb\ncd"));
    QTest::keyClick(&editor, Qt::Key_Down);
    EXPECT_EQ(editor.CaretLine(), 2);

    editor.Undo();  // the line break comes back
    EXPECT_EQ(editor.Text(), QStringLiteral("aXY\nb\ncd"));
    editor.Undo();  // then the typed word as one step
    // Three undos have to take back all four edits made by keys (X, Y, Return and Backspace),
    // which works only if typed characters are merged into a shared step.
    editor.Undo();
    EXPECT_EQ(editor.Text(), QStringLiteral("ab\ncd"));

    // Pasted line endings are turned into single line feeds, so "1\r\n2" adds three characters to
    // the document and not four.
    QGuiApplication::clipboard()->setText(QStringLiteral("1\r\n2"));
    editor.SetCaretOffset(2);
    editor.Paste();
    EXPECT_EQ(editor.Text(), QStringLiteral("ab1\n2\ncd"));
    editor.SetReadOnly(true);
    QTest::keyClicks(&editor, QStringLiteral("zz"));
    EXPECT_EQ(editor.Text(), QStringLiteral("ab1\n2\ncd"));
}

}  // namespace

namespace {

TEST_F(TextEditorWidgetTest, UpAndDownMoveByVisualRowsAndKeepTheColumn) {
    editor.SetText(QStringLiteral("top line\n") + QString(QStringLiteral("wrapped words ")).repeated(12) + QStringLiteral("\nend"));
    editor.EnsureVisualLines();
    const int rows = editor.LineRowRects(2).size();
    ASSERT_GE(rows, 3);
    editor.SetCaretOffset(3);  // "top|"
    QTest::keyClick(&editor, Qt::Key_Down);
    EXPECT_EQ(editor.CaretLine(), 2);
    EXPECT_EQ(editor.CaretOffset(), editor.Line(2).Offset + 3);
    QTest::keyClick(&editor, Qt::Key_Down);  // the second row of the same line
    EXPECT_EQ(editor.CaretLine(), 2);
    EXPECT_GT(editor.CaretOffset(), editor.Line(2).Offset + 3);
    // The caret is on the second row here. It takes rows - 2 presses to reach the last row and one
    // more to leave the line; with 3 rows, that is two presses.
    for (int i = 1; i < rows; ++i)
        QTest::keyClick(&editor, Qt::Key_Down);
    EXPECT_EQ(editor.CaretLine(), 3);
    EXPECT_EQ(editor.CaretOffset(), editor.Line(3).EndOffset());  // "end" is shorter than column 3
    // Shift keeps the old caret position as the anchor, so the move up selects text, and the plain
    // Home that follows drops the selection.
    QTest::keyClick(&editor, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(editor.CaretLine(), 2);
    EXPECT_GT(editor.SelectionLength(), 0);
    QTest::keyClick(&editor, Qt::Key_Home);
    EXPECT_EQ(editor.SelectionLength(), 0);
}

}  // namespace

TEST_F(TextEditorWidgetTest, TheProgramsEditsKeepTheUsersOtherStepsUndoable) {
    // Two steps of the user ("3" after line 3, then "XY" after line 2), then one edit of the
    // program; each Undo takes back the next step the program's edit left intact.
    struct Case {
        const char* what;
        int offset;
        int length;
        const char* text;
        const char* afterOneUndo;
        const char* afterTwoUndos;
    };
    // The offsets refer to "one\ntwoXY\nthree3", where "XY" covers offsets 7 and 8 and the second
    // line break is at 9. In the first case "!" pushes "XY" on by one, so its undo must remove
    // offsets 8 and 9. In the last two cases the edit swallows one of the user's steps, so a
    // single undo is left and the second changes nothing.
    const Case cases[] = {
        {"an earlier line grows", 3, 0, "!", "one!\ntwo\nthree3", "one!\ntwo\nthree"},
        {"a new first line", 0, 0, "zero\n", "zero\none\ntwo\nthree3", "zero\none\ntwo\nthree"},
        {"a chunk right after the typing", 9, 0, "Z", "one\ntwoZ\nthree3", "one\ntwoZ\nthree"},
        {"the typed line replaced", 4, 5, "TWO", "one\nTWO\nthree", "one\nTWO\nthree"},
        {"the last line removed", 9, 7, "", "one\ntwo", "one\ntwo"},
    };
    for (const Case& c : cases) {
        // Has to start each case with a clean history. If setting the text counted as a step, the
        // second Undo in the last two cases would take back the whole text.
        editor.SetText(QStringLiteral("one\ntwo\nthree"));
        editor.setFocus();
        editor.SetCaretOffset(editor.TextLength());
        QTest::keyClicks(&editor, QStringLiteral("3"));
        editor.SetCaretOffset(editor.Line(2).EndOffset());
        QTest::keyClicks(&editor, QStringLiteral("XY"));
        ASSERT_EQ(editor.Text(), QStringLiteral("one\ntwoXY\nthree3"));

        editor.Replace(c.offset, c.length, QString::fromUtf8(c.text));
        const QString edited = editor.Text();
        editor.Undo();
        EXPECT_EQ(editor.Text(), QString::fromUtf8(c.afterOneUndo)) << c.what;
        // One redo must give exactly the text from after the program's edit, so undone steps need
        // their positions adjusted as well.
        editor.Redo();
        EXPECT_EQ(editor.Text(), edited) << c.what;
        editor.Undo();
        editor.Undo();
        EXPECT_EQ(editor.Text(), QString::fromUtf8(c.afterTwoUndos)) << c.what;
    }
}

TEST_F(TextEditorWidgetTest, ARepairMadeWhileTheUserTypesIsUndoneWithTheTyping) {
    // A listener that keeps the text on one line, as the rewrite pane keeps its line count.
    editor.SetText(QStringLiteral("ab"));
    // The replacement runs inside the signal sent for the key press, so it changes the text while
    // that edit is still being reported. If it raises the signal again, the listener finds no line
    // break and stops there.
    QObject::connect(&editor, &TextEditorWidget::TextChanged, &editor, [this] {
        const int lineBreak = editor.Text().indexOf(u'\n');
        if (lineBreak >= 0)
            editor.Replace(lineBreak, 1, QString());
    });
    editor.setFocus();
    editor.SetCaretOffset(1);
    QTest::keyClick(&editor, Qt::Key_Return);
    ASSERT_EQ(editor.Text(), QStringLiteral("ab"));
    // Typing "c" gives "acb" only if the caret is back at offset 1 after the break was added and
    // removed.
    QTest::keyClicks(&editor, QStringLiteral("c"));
    ASSERT_EQ(editor.Text(), QStringLiteral("acb"));

    editor.Undo();
    EXPECT_EQ(editor.Text(), QStringLiteral("ab"));
    editor.Undo();  // the line break and its repair: one step, and no repair of the replay
    EXPECT_EQ(editor.Text(), QStringLiteral("ab"));
    EXPECT_EQ(editor.CaretOffset(), 1);
    // The first redo replays the break with its repair and shows no change in the text; the second
    // brings back the "c".
    editor.Redo();
    editor.Redo();
    EXPECT_EQ(editor.Text(), QStringLiteral("acb"));
}

namespace {

// The rows of a strip of what the window shows that hold ink (pixels far from white),
// as runs [top, bottom) in the strip's coordinates.
std::vector<std::pair<int, int>> InkRuns(const QImage& shown, const QRect& strip) {
    const auto inked = [&](int y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            if (qGray(shown.pixel(x, y)) < 160)
                return true;
        }
        return false;
    };
    std::vector<std::pair<int, int>> runs;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        if (!inked(y))
            continue;
        const int start = y;
        // Stops on the first row without ink or just past the strip, so ink that touches the
        // bottom edge still closes its run. The outer loop's own step then passes over a row
        // already known to be empty.
        while (y <= strip.bottom() && inked(y))
            ++y;
        runs.emplace_back(start - strip.top(), y - strip.top());
    }
    return runs;
}

}  // namespace

// Where the window shows each line number against where that line's first row is. It
// reads what the window shows, not a fresh rendering: a number column that was not
// repainted after the lines moved shows here as it does on a screen.
void ExpectNumbersBesideTheirLines(TextEditorWidget& editor, const std::string& when) {
    QTest::qWait(50);  // painted as a user would see it
    QWidget* margin = nullptr;
    // The margin is found by its class name among the editor's direct children, so renaming or
    // nesting that class makes the assertion below fail.
    for (QWidget* child : editor.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->inherits("TessalineQuillmere::TextEditor::LineNumberMargin"))
            margin = child;
    }
    ASSERT_TRUE(margin);
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(editor.winId()).toImage();

    // The view stands at the top: each line's first row is the first of its rects.
    const int viewTop = editor.viewport()->y() - margin->y();
    std::vector<std::pair<int, int>> firstRows;  // those wholly on screen
    for (int number = 1; number <= editor.LineCount(); ++number) {
        const QList<QRectF> rows = editor.LineRowRects(number);
        if (rows.isEmpty() || rows.front().bottom() + viewTop > margin->height())
            break;
        firstRows.emplace_back(qRound(rows.front().top()) + viewTop, qRound(rows.front().bottom()) + viewTop);
    }
    ASSERT_GT(firstRows.size(), 5u) << when;
    // The strip ends where the last complete first row ends. A number further down that is cut off
    // by the edge would otherwise add a run with no row to match it.
    const QRect strip(margin->mapTo(&editor, QPoint(0, 0)), QSize(margin->width(), firstRows.back().second));
    const std::vector<std::pair<int, int>> numbers = InkRuns(shown, strip);
    EXPECT_EQ(numbers.size(), firstRows.size()) << when;
    for (size_t i = 0; i < std::min(numbers.size(), firstRows.size()); ++i) {
        // The middle of the ink is compared, not its edges, so the number may be smaller than the
        // row but must stand within it.
        const int centre = (numbers[i].first + numbers[i].second) / 2;
        EXPECT_TRUE(centre >= firstRows[i].first && centre < firstRows[i].second)
            << when << ": number " << i + 1 << " drawn at y " << centre << ", its line's first row spans "
            << firstRows[i].first << ".." << firstRows[i].second;
    }
}

TEST_F(TextEditorWidgetTest, LineNumbersStandBesideTheirLinesWhenALineGainsOrLosesARow) {
    const QString words = QString(QStringLiteral(" more")).repeated(12);
    const auto lineEnd = [this] { return editor.Line(3).EndOffset(); };
    struct Case {
        const char* what;
        bool startsWrapped;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"typing at the end of a line", false, [&] {
             editor.SetCaretOffset(lineEnd());
             QTest::keyClicks(&editor, words);
         }},
        {"a program append, as a rewrite streams", false, [&] { editor.Replace(lineEnd(), 0, words); }},
        {"backspacing back onto one row", true, [&] {
             editor.SetCaretOffset(lineEnd());
             for (int i = 0; i < words.size(); ++i)
                 QTest::keyClick(&editor, Qt::Key_Backspace);
         }},
    };
    // The ink search counts pixels darker than grey 160, so the numbers need to be dark on a light
    // background.
    editor.SetBackgroundColor(Qt::white);
    editor.SetLineNumberColor(Qt::black);
    editor.SetTextColor(Qt::black);
    editor.setFocus();
    // The helper grabs the screen, which shows the editor only after the window has been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    for (const Case& c : cases) {
        QStringList lines;
        for (int i = 1; i <= 40; ++i)
            lines << QStringLiteral("line %1 here").arg(i);
        if (c.startsWrapped)
            lines[2] += words;
        editor.SetText(lines.join(u'\n'));
        ASSERT_EQ(editor.LineRowRects(3).size(), c.startsWrapped ? 2 : 1);
        ExpectNumbersBesideTheirLines(editor, std::string("before ") + c.what);
        c.edit();
        ASSERT_EQ(editor.LineRowRects(3).size(), c.startsWrapped ? 1 : 2);
        ExpectNumbersBesideTheirLines(editor, std::string("after ") + c.what);
    }
}

TEST_F(TextEditorWidgetTest, RedoAnswersBothCtrlShiftZAndCtrlY) {
    const QKeyCombination redoKeys[] = {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z,
                                        Qt::ControlModifier | Qt::Key_Y};
    editor.setFocus();
    for (const QKeyCombination key : redoKeys) {
        editor.SetText(QString());
        QTest::keyClicks(&editor, QStringLiteral("typed"));
        // Both shortcuts need an undone step to bring back, and the empty text asserted next
        // proves that there is one.
        QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(editor.Text(), QString());
        QTest::keyClick(&editor, key.key(), key.keyboardModifiers());
        EXPECT_EQ(editor.Text(), QStringLiteral("typed")) << QKeySequence(key).toString().toStdString();
    }
}
