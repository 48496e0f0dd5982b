#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "NavigationManager.h"
#include "ScriptedRewriter.h"
#include "UiKit/Controls/MessageBox.h"
#include "support/Await.h"
#include "Util/UnicodeText.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"

using namespace TessalineQuillmere;
using Models::SplitSegment;
using Models::SplitSegmentList;
using ViewModels::TxtRewriteViewModel;

namespace {

// The open message boxes' cards, wherever they are hosted.
QList<UiKit::MessageBoxCard*> OpenBoxes() {
    QList<UiKit::MessageBoxCard*> cards;
    // Searching from the visible top-level widgets finds a card both in a window of its own and
    // inside another window, while cards in hidden windows do not count.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            cards += top->findChildren<UiKit::MessageBoxCard*>();
    return cards;
}

// Waits for exactly one box, returns "title: text" and closes it with OK.
QString CloseTheBox() {
    // The placeholder text makes the caller's comparison fail with a readable message when no box,
    // or more than one, is open.
    if (!tq::test::WaitUntil([] { return OpenBoxes().size() == 1; }))
        return QStringLiteral("<no single box>");
    UiKit::MessageBoxCard* card = OpenBoxes().front();
    // Read before the click, since closing the box may take the card with it.
    const QString seen = card->Title() + ": " + card->Text();
    card->OkButton()->click();
    // Without this wait, the next count of open boxes could still include the one just closed.
    tq::test::WaitUntil([] { return OpenBoxes().isEmpty(); });
    return seen;
}

// A stand-in for the editor's run over the scripted rewriter: the page is asked for each
// non-blank line in turn, as the diff editor does, and the right-hand lines are collected.
class TextPage : public ::testing::Test {
protected:
    TextPage() {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
        QCoreApplication::processEvents();  // speed values an earlier run posted land now
        main_ = &NavigationManager::MainWindowViewModel();
        // Created in the body because rewriter_ is declared after vm_ and would not exist yet in
        // the initialiser list, while Calls() captures its address.
        vm_ = std::make_unique<TxtRewriteViewModel>(rewriter_.Calls());
        vm_->RewriteAllRequested = [this](Tasks::CancellationToken token) -> QCoro::Task<> { co_await EditorRun(token); };
    }

    // A false answer from PrepareSplitAsync ends the run before right_ is touched. An empty right_
    // therefore tells the tests that no line was ever reached.
    QCoro::Task<> EditorRun(Tasks::CancellationToken token) {
        if (!co_await vm_->PrepareSplitAsync(left_, token))
            co_return;
        const QStringList lines = left_.split('\n');
        right_ = QStringList(lines.size(), QString());
        for (int i = 0; i < lines.size(); ++i) {
            // Leaves the loop by exception when the run was stopped between two lines, so the next
            // line is not requested.
            token.ThrowIfCancellationRequested();
            if (Util::IsBlank(lines[i]))
                continue;
            const int line = i + 1 + lineShift_;
            // The index is captured by value because chunks arrive across suspensions, and each
            // must land in the line it was requested for.
            TxtRewriteViewModel::ChunkHandler onChunk = [this, i](const QString& chunk) { right_[i] += chunk; };
            co_await vm_->RewriteLineAsync(line, lines[i], std::move(onChunk), token);
        }
    }

    // Suits only runs that end by themselves: a run waiting for a box to be closed would time out
    // here. The last round of events delivers what the run posted, such as speed values.
    void RunToEnd() {
        vm_->RewriteAllCommand()->Execute();
        ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));
        QCoreApplication::processEvents();
    }

    ViewModels::MainWindowViewModel* main_;
    std::unique_ptr<TxtRewriteViewModel> vm_;
    QString left_;
    QStringList right_;
    tq::test::ScriptedRewriter rewriter_;
    int lineShift_ = 0;
};

}  // namespace

TEST_F(TextPage, RunRewritesEachLineFromTheCacheAndLeavesBlankLinesEmpty) {
    left_ = "first line\n   \nthird one";
    // Any value other than 0 would do; it makes the reset at the start of the run visible.
    main_->SetReWriteSpeed(77);
    vm_->RewriteAllCommand()->Execute();
    EXPECT_TRUE(vm_->IsRewriting());
    EXPECT_TRUE(vm_->IsRewriteBusy());
    EXPECT_EQ(main_->ReWriteSpeed(), 0);  // the run's statistics began
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));

    EXPECT_EQ(right_, (QStringList{"<first><line>", "", "<third><one>"}));
    EXPECT_EQ(rewriter_.splitTexts, QStringList{left_});  // segmented once, lines served from the cache
    EXPECT_FALSE(vm_->IsRewriteBusy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(TextPage, BlankTextEndsAtOnceWithoutBoxOrSegmentation) {
    left_ = " \n\t";
    main_->SetReWriteSpeed(77);
    RunToEnd();
    EXPECT_TRUE(rewriter_.splitTexts.isEmpty());
    EXPECT_TRUE(right_.isEmpty());
    EXPECT_FALSE(vm_->IsRewriteBusy());
    EXPECT_EQ(main_->ReWriteSpeed(), 0);  // begun and ended
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(TextPage, StrengthIsReadPerLine) {
    left_ = "alpha beta\ngamma delta";
    rewriter_.chunkDelayMs = 5;
    vm_->RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !right_.isEmpty() && !right_[0].isEmpty(); }));
    vm_->SetRewriteStrength(7);  // during line 1: applies from line 2 on
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));
    // The script notes the level once per line, so two lines give two entries: the initial 2, then
    // 7.
    EXPECT_EQ(rewriter_.levels, (QList<int>{2, 7}));
}

TEST_F(TextPage, SecondPressStopsTheRunMidLineWithoutBox) {
    left_ = "one two three four five six\nnext line";
    rewriter_.chunkDelayMs = 30;
    vm_->RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !right_.isEmpty() && right_[0].contains("<two>"); }));
    vm_->RewriteAllCommand()->Execute();  // the Stop button runs the same command
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));

    EXPECT_TRUE(right_[0].startsWith("<one><two>"));
    EXPECT_FALSE(right_[0].contains("<six>"));
    EXPECT_EQ(right_[1], QString());
    EXPECT_FALSE(vm_->IsRewriteBusy());
    EXPECT_EQ(rewriter_.splitTexts.size(), 1);  // no second run started
    QCoreApplication::processEvents();
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(TextPage, CacheMismatchesEndTheRunWithTheErrorBox) {
    struct Case {
        const char* name;
        int lineShift;
        std::optional<TxtRewriteViewModel::SplitResult> split;
        QString message;
    };
    const Case cases[] = {
        {"line beyond the cache", 5, std::nullopt, "The server did not return the requested text paragraph."},
        {"empty segment list", 0, TxtRewriteViewModel::SplitResult::Ok({SplitSegmentList{}}),
         "The server returned no segments for this paragraph."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        left_ = "some text here";
        lineShift_ = c.lineShift;
        rewriter_.splitResult = c.split;
        // The run ends although its error box is still open, so waiting for the end first and
        // closing the box afterwards works here.
        RunToEnd();
        EXPECT_EQ(CloseTheBox(), "Error: An error occurred during the rewrite: " + c.message);
        EXPECT_FALSE(vm_->IsRewriteBusy());
    }
}

TEST_F(TextPage, SegmentationFailureShowsTheFailedBoxThenEnds) {
    // A message of blanks only is replaced by the general text, while any other message is shown
    // as it came.
    const std::pair<QString, QString> cases[] = {
        {"  ", "The service is temporarily unavailable. Please try again later."},
        {"Segmenter is down.", "Segmenter is down."},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(shown.toStdString());
        left_ = "some text here";
        rewriter_.splitResult = TxtRewriteViewModel::SplitResult::Fail(503, message);
        // RunToEnd would not do here, because this box holds the run until it is closed.
        vm_->RewriteAllCommand()->Execute();
        EXPECT_EQ(CloseTheBox(), "Failed: " + shown);  // the run waits for the box
        ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));
        EXPECT_TRUE(right_.isEmpty());
        EXPECT_FALSE(vm_->IsRewriteBusy());
    }
}

TEST_F(TextPage, SingleLineOutsideARunSegmentsThatLineAndLeavesTheSpeedAlone) {
    main_->SetReWriteSpeed(33);
    QString out;
    rewriter_.splitResult = TxtRewriteViewModel::SplitResult::Ok(
        {tq::test::ScriptedRewriter::Segments("used first"), tq::test::ScriptedRewriter::Segments("never used")});
    tq::test::Await(vm_->RewriteLineAsync(4, "only this line", [&](const QString& chunk) { out += chunk; }, {}));
    EXPECT_EQ(rewriter_.splitTexts, QStringList{"only this line"});
    EXPECT_EQ(out, "<used><first>");
    QCoreApplication::processEvents();
    EXPECT_EQ(main_->ReWriteSpeed(), 33);

    // Outside a run an empty result is the "no segments" failure, which goes back to the editor.
    rewriter_.splitResult = TxtRewriteViewModel::SplitResult::Ok({});
    // With no run to report the failure, the caller gets the exception itself instead of a message
    // box.
    EXPECT_THROW(tq::test::Await(vm_->RewriteLineAsync(1, "x y", [](const QString&) {}, {})), std::logic_error);
}
