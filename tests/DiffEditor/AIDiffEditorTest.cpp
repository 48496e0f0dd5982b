/*
 * Drives a two-pane rewrite editor through its own calls and through simulated keys, clicks and
 * drags, then checks the right pane's text, the inserted and deleted marks, the word counts and
 * the rendered pixels. The fixture shows a new editor for each test and registers a scripted
 * rewriter, which looks up the requested source line and feeds its chunks back through AppendChunk
 * while the run waits for it. Answers therefore have to be filled in before a run starts; a line
 * without one is recorded as a request and gets no text. The clipboard and the theme manager are
 * shared by the whole process, so tests put their own content there before they read it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "Controls/AIDiffEditor/FloatingToolbar.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/ThemeVariant.h"
#include "UiKit/Threading/Dispatcher.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::Controls;
using Tasks::CancellationToken;
using Tasks::CancellationTokenSource;
using Tasks::OperationCanceledException;

namespace {

// QCoro::waitFor never returns when the task throws; this one hands the failure back.
QCoro::Task<void> Capture(QCoro::Task<void> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Storing the exception lets the wrapper coroutine end normally, which is what ends the
        // wait. The pointer stays null on success, and a cancelled run lands here as well, since
        // OperationCanceledException is thrown like any other failure.
        error = std::current_exception();
    }
}

// Runs the event loop until the task is done, so the timers behind the scripted chunks can fire. A
// failure is rethrown on the caller's own stack, where EXPECT_THROW can see it.
void Await(QCoro::Task<void> task) {
    std::exception_ptr error;
    // Capture gets a reference to a local variable; that holds because waitFor does not return
    // before the wrapper has finished.
    QCoro::waitFor(Capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// Answers each request with fixed chunks, one event-loop turn apart, as a model would.
struct ScriptedRewriter {
    QHash<QString, QStringList> answers;  // source line -> chunks
    // One-based line number and source text, in order of arrival. A request is recorded before its
    // answer is looked up, so lines without an answer show up here too.
    std::vector<std::pair<int, QString>> requests;
    // Called once for each answered request, right after its first chunk was appended. May be left
    // empty.
    std::function<void(int line)> afterFirstChunk;

    // The lambda refers to this rewriter and to the editor, so both must outlive a request in
    // progress. The closure itself must stay alive too while the coroutine is suspended, because
    // captures live in the closure and not in the coroutine frame.
    AIDiffEditor::RewriteRequestedHandler Handler(AIDiffEditor& editor) {
        return [this, &editor](int line, QString text, CancellationToken) -> QCoro::Task<void> {
            requests.emplace_back(line, text);
            // An unknown text yields an empty list: the loop is skipped and the handler completes
            // without having suspended.
            const QStringList chunks = answers.value(text);
            for (int i = 0; i < chunks.size(); ++i) {
                // Waiting before each chunk, the first included, means that no text arrives inside
                // the call that made the request.
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                editor.AppendChunk(line, chunks[i]);
                // The hook comes after the append, so it can read the partly streamed line or
                // cancel a run while the line is still in work.
                if (i == 0 && afterFirstChunk)
                    afterFirstChunk(line);
            }
        };
    }
};

class AIDiffEditorTest : public ::testing::Test {
protected:
    // The program's theme: among others it resolves the panes' generic "Monospace" to a
    // fixed-pitch font, whatever fontconfig's own choice for it is on this machine.
    static void SetUpTestSuite() { UiKit::InstallApplicationTheme(*qApp); }
    void SetUp() override {
        // The size and the show call come first because row rectangles, focus and the toolbar's
        // visibility need a window that is laid out; several tests count on 1100 by 600.
        editor.resize(1100, 600);
        editor.show();
        editor.AddRewriteRequestedHandler(rewriter.Handler(editor));
    }
    // TearDown also runs after a failed ASSERT, which leaves the test body early. A reset at the
    // end of the dark theme test would be skipped then, and later tests would look for light
    // colours in a dark pane.
    void TearDown() override { UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light); }

    // The name has to be the object name that the editor gives the label; findChild returns null
    // for any other.
    QString Label(const char* name) { return editor.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    QPushButton* Button(const char* name) { return editor.findChild<QPushButton*>(QString::fromLatin1(name)); }
    TextEditor::TextEditorWidget& Left() { return editor.LeftEditor(); }
    TextEditor::TextEditorWidget& Right() { return editor.RightEditor(); }
    // Returns only when the whole run has ended, so the final state can be checked at once. The
    // numbers in keep are one-based lines that take their source text without a request; with no
    // set given, each non-blank line is requested.
    void RunAll(CancellationToken token = {}, std::optional<std::set<int>> keep = std::nullopt) {
        Await(editor.RewriteAllAsync(token, std::move(keep)));
    }
    // Puts text into right lines the way a finished single-line rewrite does.
    void FillRight(const QStringList& lines) {
        for (int i = 0; i < lines.size(); ++i)
            editor.AppendChunk(i + 1, lines[i]);
    }

    AIDiffEditor editor;
    ScriptedRewriter rewriter;
};

TEST_F(AIDiffEditorTest, SetContentSplitsEveryLineEndAndEmptiesTheRightPane) {
    // The pair \r\n counts as one line end, so the three breaks here make four lines. The right
    // pane gets the same four lines, all empty, which is a text of three \n.
    editor.SetOriginalText(QStringLiteral("a\r\nb\rc\nd"));
    EXPECT_EQ(Left().Text(), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(Right().Text(), QStringLiteral("\n\n\n"));
    EXPECT_EQ(Label("LeftWordCountText"), QStringLiteral("Words: 4"));
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 0"));
    EXPECT_EQ(editor.SelectedLine(), 1);
    // The text comes back with \n between the lines, not with the line ends it was set with.
    EXPECT_EQ(editor.GetOriginalText(), QStringLiteral("a\nb\nc\nd"));

    editor.SetOriginalText(QStringLiteral("don't stop"));
    // An apostrophe does not split a word: "don't" and "stop" make two.
    EXPECT_EQ(Label("LeftWordCountText"), QStringLiteral("Words: 2"));
}

TEST_F(AIDiffEditorTest, RunStreamsEachNonBlankLineAndMarksItsDiffAtTheEnd) {
    // The second line holds a single space, so it is blank without being empty.
    editor.SetOriginalText(QStringLiteral("The cat sat.\n \nA dog ran."));
    rewriter.answers[QStringLiteral("The cat sat.")] = {QStringLiteral("The black"), QStringLiteral(" cat sat.")};
    rewriter.answers[QStringLiteral("A dog ran.")] = {QStringLiteral("A dog ran.")};
    QStringList seenWhileStreaming;
    rewriter.afterFirstChunk = [&](int line) { seenWhileStreaming << Right().LineText(line); };

    RunAll();

    // The blank line is passed over but still counts, so the second request carries line number 3.
    EXPECT_EQ(rewriter.requests, (std::vector<std::pair<int, QString>>{{1, QStringLiteral("The cat sat.")},
                                                                       {3, QStringLiteral("A dog ran.")}}));
    EXPECT_EQ(seenWhileStreaming, (QStringList{QStringLiteral("The black"), QStringLiteral("A dog ran.")}));
    EXPECT_EQ(Right().Text(), QStringLiteral("The black cat sat.\n\nA dog ran."));
    // A range is a start and a length in the right line. "The " takes four characters, so the
    // inserted "black ", with its space, starts at 4 and is 6 long.
    EXPECT_EQ(editor.InsertedRanges().at(1), (std::vector<InsertedRange>{{4, 6}}));
    EXPECT_TRUE(editor.Deletions().at(1).empty());
    EXPECT_TRUE(editor.InsertedRanges().at(3).empty());
    // The blank line got no request; its right line stays empty and its marks say so.
    EXPECT_TRUE(editor.InsertedRanges().at(2).empty());
    EXPECT_EQ(editor.Deletions().at(2), (std::vector<DeletedPiece>{{QStringLiteral(" "), 0}}));
    // Four words in "The black cat sat." and three in "A dog ran.".
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 7"));
    EXPECT_EQ(editor.SelectedLine(), 1);
}

TEST_F(AIDiffEditorTest, KeptLinesGetTheirSourceWithoutARequest) {
    editor.SetOriginalText(QStringLiteral("one two\nkeep me\nthree four"));
    rewriter.answers[QStringLiteral("one two")] = {QStringLiteral("uno")};
    rewriter.answers[QStringLiteral("three four")] = {QStringLiteral("tres")};
    RunAll({}, std::set<int>{2});
    EXPECT_EQ(Right().Text(), QStringLiteral("uno\nkeep me\ntres"));
    ASSERT_EQ(rewriter.requests.size(), 2u);
    EXPECT_EQ(rewriter.requests[1].first, 3);
    // The kept line has an entry with no ranges, as it equals its source; at() would throw if the
    // entry were missing.
    EXPECT_TRUE(editor.InsertedRanges().at(2).empty());
}

TEST_F(AIDiffEditorTest, AStopInsideALineKeepsItsTextAndEndsTheRunBeforeTheNextLine) {
    editor.SetOriginalText(QStringLiteral("first line\nsecond line\nthird line"));
    rewriter.answers[QStringLiteral("first line")] = {QStringLiteral("first"), QStringLiteral(" never")};
    CancellationTokenSource stop;
    rewriter.afterFirstChunk = [&](int) { stop.Cancel(); };
    // A stopped model still finishes the chunk it is on; the handler returns normally.
    rewriter.answers[QStringLiteral("first line")] = {QStringLiteral("first")};

    // A stopped run ends with an exception and not with a normal return, which is how a caller
    // tells it from a finished one.
    EXPECT_THROW(RunAll(stop.Token()), OperationCanceledException);
    EXPECT_EQ(rewriter.requests.size(), 1u);
    EXPECT_EQ(Right().Text(), QStringLiteral("first\n\n"));
    // The line that was in work still gets its marks: "first" is kept, and the missing " line"
    // sits at offset 5, right behind it.
    EXPECT_EQ(editor.Deletions().at(1), (std::vector<DeletedPiece>{{QStringLiteral(" line"), 5}}));
    EXPECT_EQ(editor.SelectedLine(), 1);  // the run restored the selection on its way out
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 1"));
}

TEST_F(AIDiffEditorTest, ChunksGoToTheirOwnClampedLineOnly) {
    editor.SetOriginalText(QStringLiteral("1\n2\n3\n4\n5"));
    editor.AppendChunk(0, QStringLiteral("x"));
    editor.AppendChunk(99, QStringLiteral("y"));
    editor.AppendChunk(3, QString());
    editor.AppendChunk(3, QStringLiteral("a"));
    editor.AppendChunk(3, QStringLiteral("b"));
    EXPECT_EQ(Right().Text(), QStringLiteral("x\n\nab\n\ny"));
}

struct RightEdit {
    const char* name;
    std::function<void(TextEditor::TextEditorWidget&)> edit;
    const char* expected;
};

TEST_F(AIDiffEditorTest, EditsInTheRightPaneKeepItsLineCount) {
    // Enter splits "2222" into "22" and "22". To stay at three lines, the second half is joined
    // with the line below it, which gives "2233".
    const std::vector<RightEdit> edits{
        {"enter in the middle of line 2", [](auto& pane) { QTest::keyClick(&pane, Qt::Key_Return); }, "11\n22\n2233"},
        {"paste with one line break",
         [](auto& pane) {
             QGuiApplication::clipboard()->setText(QStringLiteral("X\nY"));
             pane.Paste();
         },
         "11\n22X\nY2233"},
        {"backspace at the start of line 2",
         [](auto& pane) {
             pane.SetCaretOffset(pane.Line(2).Offset);
             QTest::keyClick(&pane, Qt::Key_Backspace);
         },
         "112222\n\n33"},
    };
    for (const RightEdit& edit : edits) {
        // Each case has to begin with empty right lines, as FillRight appends. Going through an
        // empty text makes the second call a real change, though the case before set the same
        // three lines.
        editor.SetOriginalText(QString());
        editor.SetOriginalText(QStringLiteral("a\nb\nc"));
        FillRight({QStringLiteral("11"), QStringLiteral("2222"), QStringLiteral("33")});
        Right().setFocus();
        Right().SetCaretOffset(Right().Line(2).Offset + 2);
        edit.edit(Right());
        EXPECT_EQ(Right().Text(), QString::fromUtf8(edit.expected)) << edit.name;
        EXPECT_EQ(Right().LineCount(), 3) << edit.name;
    }
}

TEST_F(AIDiffEditorTest, TypingInARightLineRediffsIt) {
    editor.SetOriginalText(QStringLiteral("big dog"));
    Right().setFocus();
    // The right line starts out empty and is compared again as it is typed into. At the end "red "
    // is what "big dog" lacks: four characters from offset 4.
    QTest::keyClicks(&Right(), QStringLiteral("big red dog"));
    EXPECT_EQ(editor.InsertedRanges().at(1), (std::vector<InsertedRange>{{4, 4}}));
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 3"));
}

TEST_F(AIDiffEditorTest, ALineAddedOnTheLeftAddsAnEmptyRightLineAndClearsEveryMark) {
    editor.SetOriginalText(QStringLiteral("alpha\nbeta"));
    rewriter.answers[QStringLiteral("alpha")] = {QStringLiteral("alpha one")};
    rewriter.answers[QStringLiteral("beta")] = {QStringLiteral("beta two")};
    RunAll();
    ASSERT_FALSE(editor.InsertedRanges().empty());
    Left().setFocus();
    // Enter at offset 2 splits "alpha" into "al" and "pha", so the left pane now has three lines.
    Left().SetCaretOffset(2);
    QTest::keyClick(&Left(), Qt::Key_Return);
    // The new right line goes to the end and not below the split line, so "beta two" now stands
    // opposite "pha". The old marks compared pairs of lines that no longer exist, hence both maps
    // are emptied.
    EXPECT_EQ(Right().Text(), QStringLiteral("alpha one\nbeta two\n"));
    EXPECT_TRUE(editor.InsertedRanges().empty());
    EXPECT_TRUE(editor.Deletions().empty());
    EXPECT_EQ(editor.SelectedLine(), 2);
}

TEST_F(AIDiffEditorTest, FontSizeStepsByTwoWithinEightToSeventyTwo) {
    struct Case {
        double start;
        const char* button;
        int presses;
        double expected;
    };
    // At 72 and at 8 a press changes nothing; from 18, three presses go over 20 and 22 to 24.
    for (const Case& c : {Case{72, "IncreaseFontSizeButton", 1, 72}, Case{8, "DecreaseFontSizeButton", 1, 8},
                          Case{18, "IncreaseFontSizeButton", 3, 24}}) {
        editor.SetEditorFontSize(c.start);
        for (int i = 0; i < c.presses; ++i)
            Button(c.button)->click();
        EXPECT_EQ(editor.EditorFontSize(), c.expected);
        EXPECT_EQ(Left().EditorFont().pixelSize(), qRound(c.expected));
    }
}

TEST_F(AIDiffEditorTest, ShowDeletionsStrikesThroughSourcesWithoutTouchingTheText) {
    editor.SetOriginalText(QStringLiteral("alpha beta\n\ngamma"));
    // Nothing has been rewritten yet, so the whole of each source line counts as deleted. The
    // empty second line gets no entry at all, which is why count() is used for it.
    Button("ShowChangesButton")->click();
    EXPECT_EQ(editor.Deletions().at(1), (std::vector<DeletedPiece>{{QStringLiteral("alpha beta"), 0}}));
    EXPECT_EQ(editor.Deletions().count(2), 0u);
    EXPECT_EQ(editor.Deletions().at(3), (std::vector<DeletedPiece>{{QStringLiteral("gamma"), 0}}));
    // The right line has no characters of its own, so this width is the deletion block's alone.
    const qreal shown = Right().LineRowRects(1).front().width();
    EXPECT_GT(shown, 20);
    EXPECT_EQ(Right().Text(), QStringLiteral("\n\n"));

    // Selecting and copying the right pane never picks up a block.
    Right().SelectAll();
    Right().Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\n\n"));

    Right().setFocus();
    Right().SetCaretOffset(0);
    // Typing switches the deletions off again. The row then holds just the "z" and must be
    // narrower than the block was.
    QTest::keyClicks(&Right(), QStringLiteral("z"));
    EXPECT_FALSE(Button("ShowChangesButton")->isChecked());
    EXPECT_LT(Right().LineRowRects(1).front().width(), shown);
}

TEST_F(AIDiffEditorTest, DeletionBlocksUseThePanesMonospaceFont) {
    // Narrow and wide letters take the same room in a monospace font, and the block is
    // exactly as wide as the pane would draw the same text.
    editor.SetOriginalText(QStringLiteral("iiiiiiii\nWWWWWWWW"));
    Button("ShowChangesButton")->click();
    const QFontMetricsF pane(Right().EditorFont());
    // In a proportional font the two lines would differ by nature, so the comparison is worth
    // making only once the pitch is known to be fixed.
    ASSERT_TRUE(QFontInfo(Right().EditorFont()).fixedPitch());
    for (int line : {1, 2}) {
        const qreal block = Right().LineRowRects(line).front().width();
        EXPECT_NEAR(block, pane.horizontalAdvance(Left().LineText(line)), 1.0) << line;
    }

    // And on screen: the block's background spans the same width on both lines.
    const QImage image = Right().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Distance between the first and the last pixel of the block's background colour, read two
    // pixels below the top of the row. If the colour does not occur, both ends stay at -1 and the
    // result is 0, which the check against 60 catches.
    auto backgroundSpan = [&](int line) {
        const QRectF row = Right().LineRowRects(line).front();
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(qRound(row.top()) + 2));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the top byte, which carries no colour in this format.
            if ((pixels[x] & 0xFFFFFF) == 0xFFF1F2) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return last - first;
    };
    EXPECT_GT(backgroundSpan(1), 60);
    EXPECT_NEAR(backgroundSpan(1), backgroundSpan(2), 2);
}

TEST_F(AIDiffEditorTest, PanesKeepTheirFirstVisibleLineAndTheCaretLineAcrossRelayouts) {
    QStringList lines;
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("Line %1 says that the meeting was moved to a later date.").arg(i);
    editor.SetOriginalText(lines.join(u'\n'));
    QStringList rewritten;
    for (int i = 1; i <= 60; ++i)
        rewritten << QStringLiteral("Line %1 says the meeting moved.").arg(i);
    FillRight(rewritten);
    // Line `first` at the top of the pane, the caret at the start of caretLine.
    auto place = [](TextEditor::TextEditorWidget& pane, int first, int caretLine) {
        // The trip to the last line makes the pane come to the wanted line from below, wherever
        // the previous case left it. Visual lines are built before and after the scrolling, so
        // that positions are known at both points; the caller asserts that the line did reach the
        // top.
        pane.SetCaretOffset(pane.Line(caretLine).Offset);
        pane.EnsureVisualLines();
        pane.ScrollToLine(pane.LineCount());
        pane.ScrollToLine(first);
        pane.EnsureVisualLines();
    };
    // An empty list of row rectangles is taken to mean that the line is not in view.
    auto caretShown = [](TextEditor::TextEditorWidget& pane) { return !pane.LineRowRects(pane.CaretLine()).isEmpty(); };

    struct Case {
        const char* what;
        TextEditor::TextEditorWidget& pane;
        std::function<void()> relayout;
    };
    // The order matters: one button switches the deletions on in the first case and off in the
    // second. The font goes four steps up and then six down, so the later cases do not run at the
    // size the earlier ones had.
    const Case cases[] = {
        {"show deletions", Right(), [&] { Button("ShowChangesButton")->click(); }},
        {"hide deletions", Right(), [&] { Button("ShowChangesButton")->click(); }},
        {"larger font", Left(), [&] { for (int i = 0; i < 4; ++i) Button("IncreaseFontSizeButton")->click(); }},
        {"smaller font", Left(), [&] { for (int i = 0; i < 6; ++i) Button("DecreaseFontSizeButton")->click(); }},
        {"narrower pane", Left(), [&] { editor.resize(800, 600); }},
    };
    for (const Case& c : cases) {
        // The caret stands one line below the top, so it is in view before the relayout and has to
        // remain so.
        place(c.pane, 15, 16);
        ASSERT_EQ(c.pane.FirstVisibleLine(), 15) << c.what;
        c.relayout();
        c.pane.EnsureVisualLines();
        EXPECT_EQ(c.pane.FirstVisibleLine(), 15) << c.what;
        EXPECT_TRUE(caretShown(c.pane)) << c.what;
    }
    // A caret on the last line in view stays in view when the lines grow.
    editor.SetEditorFontSize(18);
    place(Left(), 15, 15);
    int last = 15;
    // Moves down while the next line's last row still ends inside the viewport, which leaves the
    // last line that is completely visible. The test for empty rows has to come first, since
    // back() needs an element.
    while (!Left().LineRowRects(last + 1).isEmpty() && Left().LineRowRects(last + 1).back().bottom() <= Left().viewport()->height())
        ++last;
    Left().SetCaretOffset(Left().Line(last).Offset);
    // Growing from 18 to 30 would push this line out at the bottom if only the top line were held.
    // Here the caret has priority, and the first visible line may move down, though not past the
    // caret.
    editor.SetEditorFontSize(30);
    Left().EnsureVisualLines();
    EXPECT_TRUE(caretShown(Left()));
    EXPECT_LE(Left().FirstVisibleLine(), last);
}

TEST_F(AIDiffEditorTest, TheUsersTypingStaysUndoableAcrossTheEditorsOwnEdits) {
    editor.SetOriginalText(QStringLiteral("one\ntwo\nthree"));
    FillRight({QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres")});
    Right().setFocus();
    Right().SetCaretOffset(Right().Line(1).EndOffset());
    // These four characters are the only edit the user makes in the right pane; the chunk, the
    // restored line and the added line that follow are the editor's own.
    QTest::keyClicks(&Right(), QStringLiteral(" mas"));
    ASSERT_EQ(Right().LineText(1), QStringLiteral("uno mas"));

    editor.AppendChunk(3, QStringLiteral(" y"));                 // a streamed chunk
    Left().SetCaretOffset(Left().Line(2).Offset);               // selects line 2
    editor.findChild<FloatingToolbar*>()->RestoreButton()->click();
    Left().SetCaretOffset(Left().TextLength());
    Left().setFocus();
    QTest::keyClick(&Left(), Qt::Key_Return);                   // the right pane gets a line
    ASSERT_EQ(Right().Text(), QStringLiteral("uno mas\ntwo\ntres y\n"));

    Right().setFocus();
    // A single undo removes " mas" as one piece and leaves the three later edits by the editor in
    // place.
    QTest::keySequence(&Right(), QKeySequence::Undo);
    EXPECT_EQ(Right().Text(), QStringLiteral("uno\ntwo\ntres y\n"));
}

TEST_F(AIDiffEditorTest, UndoingAnEnterInTheRightPaneBringsTheLinesBack) {
    editor.SetOriginalText(QStringLiteral("one\ntwo\nthree"));
    FillRight({QStringLiteral("uno"), QStringLiteral("dos tres"), QStringLiteral("cuatro")});
    Right().setFocus();
    // Enter after "dos" leaves " tres" on a line of its own, which is then joined with "cuatro" to
    // keep three lines.
    Right().SetCaretOffset(Right().Line(2).Offset + 3);
    QTest::keyClick(&Right(), Qt::Key_Return);
    ASSERT_EQ(Right().Text(), QStringLiteral("uno\ndos\n trescuatro"));

    // One undo has to take back both the line break and the join that followed it; undoing only
    // one of them would leave the wrong number of lines.
    QTest::keySequence(&Right(), QKeySequence::Undo);
    EXPECT_EQ(Right().Text(), QStringLiteral("uno\ndos tres\ncuatro"));
    EXPECT_EQ(Right().LineCount(), 3);
}

TEST_F(AIDiffEditorTest, CopyTakesTheRewrittenTextWithoutDeletionBlocks) {
    editor.SetOriginalText(QStringLiteral("The old cat sat."));
    rewriter.answers[QStringLiteral("The old cat sat.")] = {QStringLiteral("The cat sat down.")};
    RunAll();
    Button("ShowChangesButton")->click();
    // Makes sure that a deletion block exists, as the copy would otherwise have nothing to leave
    // out.
    ASSERT_FALSE(editor.Deletions().at(1).empty());
    Button("CopyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The cat sat down."));
}

TEST_F(AIDiffEditorTest, ToolbarRewritesAndRestoresTheSelectedLine) {
    // The fourth line has room above it for the toolbar.
    editor.SetOriginalText(QStringLiteral("first\nother\nmore\nsecond words"));
    rewriter.answers[QStringLiteral("second words")] = {QStringLiteral("second"), QStringLiteral(" new words")};
    Left().setFocus();
    Left().SetCaretOffset(Left().Line(4).Offset + 1);
    ASSERT_EQ(editor.SelectedLine(), 4);

    auto* toolbar = editor.findChild<FloatingToolbar*>(QStringLiteral("FloatingToolbar"));
    ASSERT_TRUE(toolbar->isVisible());
    auto* root = editor.findChild<QWidget*>(QStringLiteral("RootContainer"));
    const auto expectOnTheLine = [&] {
        // Measured anew on each call, so the same check serves before and after the bar is
        // dragged.
        const QRectF line = Right().LineRowRects(4).front();
        const QPoint lineTop = Right().viewport()->mapTo(root, QPoint(0, qRound(line.top())));
        // The toolbar belongs 20 pixels in from the pane's left edge and 45 above the line, but
        // not above the top of the container.
        EXPECT_EQ(toolbar->BorderTopLeft(),
                  QPoint(Right().mapTo(root, QPoint(20, 0)).x(), std::max(0, lineTop.y() - 45)));
    };
    expectOnTheLine();
    // Dragging the bar between the panes moves the right one; the toolbar goes with it.
    QSplitterHandle* bar = editor.findChild<QSplitter*>(QStringLiteral("PaneSplitter"))->handle(1);
    const int before = Right().mapTo(root, QPoint(0, 0)).x();
    const QPoint grip(bar->width() / 2, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(120, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(120, 0));
    // Proves that the drag moved the pane; without it the second position check could pass because
    // nothing had changed.
    ASSERT_NE(Right().mapTo(root, QPoint(0, 0)).x(), before);
    expectOnTheLine();

    toolbar->RewriteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.InsertedRanges().count(4) > 0; }));
    EXPECT_EQ(Right().LineText(4), QStringLiteral("second new words"));
    // "second " takes seven characters, so the inserted "new " starts at 7 and is 4 long.
    EXPECT_EQ(editor.InsertedRanges().at(4), (std::vector<InsertedRange>{{7, 4}}));
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 3"));

    toolbar->RestoreButton()->click();
    EXPECT_EQ(Right().LineText(4), QStringLiteral("second words"));
    EXPECT_TRUE(editor.InsertedRanges().at(4).empty());
    EXPECT_TRUE(editor.Deletions().at(4).empty());
}

TEST_F(AIDiffEditorTest, AToolbarBelowItsLineMovesDownAsTheLineGrows) {
    // The first line has no room above it, so the toolbar stands below; a rewrite streamed
    // into that line must not run under it.
    editor.SetOriginalText(QStringLiteral("first\nsecond\nthird"));
    ASSERT_EQ(editor.SelectedLine(), 1);
    auto* toolbar = editor.findChild<FloatingToolbar*>();
    auto* root = editor.findChild<QWidget*>(QStringLiteral("RootContainer"));
    const auto clearOfLine1 = [&] {
        QCoreApplication::processEvents();
        const QRect box = toolbar->BorderGeometry();
        const QRectF last = Right().LineRowRects(1).back();
        const int lineBottom = Right().viewport()->mapTo(root, QPoint(0, qRound(last.bottom()))).y();
        return box.top() >= lineBottom;
    };
    ASSERT_TRUE(toolbar->isVisible());
    EXPECT_TRUE(clearOfLine1());
    // Forty pieces of 15 characters make 600, enough to wrap the line; the row count is asserted
    // below so that the last check cannot pass on a line that did not grow.
    for (int i = 0; i < 40; ++i)
        editor.AppendChunk(1, QStringLiteral("streamed words "));
    QCoreApplication::processEvents();  // laid out as the pane paints
    ASSERT_GT(Right().LineRowRects(1).size(), 2);
    EXPECT_TRUE(clearOfLine1());
}

TEST_F(AIDiffEditorTest, AFailedToolbarRewriteReachesTheUnhandledHookAndKeepsTheLine) {
    editor.SetOriginalText(QStringLiteral("only line"));
    FillRight({QStringLiteral("kept text")});
    editor.AddRewriteRequestedHandler([](int, QString, CancellationToken) -> QCoro::Task<void> {
        throw std::runtime_error("The server returned no segments for this paragraph.");
        // Not reached, but it makes the lambda a coroutine: the exception is kept in the returned
        // task and does not leave the call itself.
        co_return;
    });
    std::exception_ptr reported;
    UiKit::Dispatcher::UIThread().SetUnhandledExceptionHandler([&](std::exception_ptr error) {
        reported = error;
        return true;
    });
    editor.findChild<FloatingToolbar*>()->RewriteButton()->click();
    const bool arrived = QTest::qWaitFor([&] { return reported != nullptr; });
    // Taken off before the ASSERT, which may end the test here: the handler writes to a local
    // variable and would outlive it.
    UiKit::Dispatcher::UIThread().SetUnhandledExceptionHandler(nullptr);
    ASSERT_TRUE(arrived);
    EXPECT_THROW(std::rethrow_exception(reported), std::runtime_error);
    EXPECT_EQ(Right().LineText(1), QStringLiteral("kept text"));
}

TEST_F(AIDiffEditorTest, ClearButtonsEmptyTheirPanes) {
    editor.SetOriginalText(QStringLiteral("one\ntwo"));
    FillRight({QStringLiteral("uno"), QStringLiteral("dos")});
    // The right pane keeps its two lines and loses just their text, because each must still stand
    // opposite a source line.
    Button("ClearRightButton")->click();
    EXPECT_EQ(Right().Text(), QStringLiteral("\n"));
    EXPECT_EQ(Label("RightWordCountText"), QStringLiteral("Words: 0"));
    // Emptying the left pane takes the right one down to a single empty line as well. OriginalText
    // still returns what was set.
    Button("ClearLeftButton")->click();
    EXPECT_EQ(Left().Text(), QString());
    EXPECT_EQ(Right().Text(), QString());
    EXPECT_EQ(editor.OriginalText(), QStringLiteral("one\ntwo"));
}

TEST_F(AIDiffEditorTest, OnlyTheLeftPaneHasAContextMenu) {
    QStringList items;
    // Takes the first menu below the left pane or, if it has none there, the first one in the
    // editor. The count further down covers the whole editor and so rules out a second menu for
    // the right pane.
    for (QAction* action : Left().findChildren<QMenu*>().value(0, editor.findChild<QMenu*>())->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("-"),
                                  QStringLiteral("Select All")}));
    EXPECT_EQ(editor.findChildren<QMenu*>().size(), 1);
}

TEST_F(AIDiffEditorTest, PanesKeepTheirMinimumWidths) {
    // 400 is less than the 580 that the two minimum widths add up to, so both limits are put to
    // the test.
    editor.resize(400, 300);
    QApplication::processEvents();
    EXPECT_GE(Left().width(), 240 - 1);
    EXPECT_GE(Right().width(), 340 - 1);
}

TEST_F(AIDiffEditorTest, HeadersHaveSixteenUnitsOfPaddingOnEachSide) {
    QApplication::processEvents();
    for (QLabel* caption : editor.findChildren<QLabel*>(QStringLiteral("PaneCaption"))) {
        QWidget* header = caption->parentWidget();
        // Climbs from the caption to its header, however many containers lie between them; the
        // caption must have such a header above it.
        while (header->objectName() != QStringLiteral("PaneHeader"))
            header = header->parentWidget();
        EXPECT_EQ(caption->mapTo(header, QPoint(0, 0)).x(), 16) << qPrintable(caption->text());
        QWidget* buttons = editor.findChild<QPushButton*>(QStringLiteral("ClearLeftButton"))->parentWidget();
        if (caption->text() == QStringLiteral("Rewrite Result"))
            buttons = editor.findChild<QPushButton*>(QStringLiteral("ClearRightButton"))->parentWidget();
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1: in a header
        // 500 wide, buttons that end at pixel 483 leave 499 - 483 = 16.
        EXPECT_EQ(header->width() - 1 - buttons->geometry().right(), 16) << qPrintable(caption->text());
    }
}

// Looks for an exact colour, so blended edge pixels do not count. The image must have 32 bits per
// pixel; an empty one gives false.
bool HasPixel(const QImage& image, QRgb color) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (color & 0xFFFFFF))
                return true;
        }
    }
    return false;
}

TEST_F(AIDiffEditorTest, DarkThemeRecoloursTextMarksAndBlocks) {
    editor.SetOriginalText(QStringLiteral("The old cat sat."));
    // This answer drops "old" and adds words, so the picture contains both an underline and a
    // deletion block.
    rewriter.answers[QStringLiteral("The old cat sat.")] = {QStringLiteral("The cat sat right down.")};
    RunAll();
    Button("ShowChangesButton")->click();

    auto rendered = [&] { return Right().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    QImage light = rendered();
    // Both light colours have to be found first; otherwise the absence of one of them in the dark
    // picture would prove nothing.
    EXPECT_TRUE(HasPixel(light, 0x059669));
    EXPECT_TRUE(HasPixel(light, 0xFFF1F2));

    // No text is set again after the switch, so the marks that are already there must take on the
    // new colours.
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Dark);
    QImage dark = rendered();
    EXPECT_EQ(Right().TextColor(), QColor(QStringLiteral("#CDD6F4")));
    EXPECT_TRUE(HasPixel(dark, 0xA6E3A1));   // the underline of the inserted words
    EXPECT_TRUE(HasPixel(dark, 0x3A1E26));   // the background of the deletion block
    EXPECT_FALSE(HasPixel(dark, 0x059669));
}

}  // namespace
