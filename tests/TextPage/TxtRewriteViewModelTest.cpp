#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "NavigationManager.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/WaitUntil.h"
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
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            cards += top->findChildren<UiKit::MessageBoxCard*>();
    return cards;
}

// Waits for exactly one box, returns "title: text" and closes it with OK.
QString CloseTheBox() {
    if (!tq::test::WaitUntil([] { return OpenBoxes().size() == 1; }))
        return QStringLiteral("<no single box>");
    UiKit::MessageBoxCard* card = OpenBoxes().front();
    const QString seen = card->Title() + ": " + card->Text();
    card->OkButton()->click();
    tq::test::WaitUntil([] { return OpenBoxes().isEmpty(); });
    return seen;
}

SplitSegmentList Segments(const QString& line) {
    return {SplitSegment{line, false, Util::IsBlank(line)}};
}

// A scripted rewriter and a stand-in for the editor's run: the page asks for each non-blank
// line in turn, like the diff editor does, and collects the right-hand lines.
class TextPage : public ::testing::Test {
protected:
    TextPage() {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
        main_ = &NavigationManager::MainWindowViewModel();
        TxtRewriteViewModel::Rewriter rewriter;
        rewriter.SplitTxtAsync = [this](QString text, Tasks::CancellationToken) -> QCoro::Task<TxtRewriteViewModel::SplitResult> {
            splitTexts_ << text;
            co_return splitResult_ ? *splitResult_ : TxtRewriteViewModel::SplitResult::Ok(Groups(text));
        };
        rewriter.RewriteSegmentsAsync = [this](int level, SplitSegmentList segments, TxtRewriteViewModel::ChunkHandler onChunk,
                                               Tasks::CancellationToken token) -> QCoro::Task<> {
            levels_ << level;
            for (const QString& word : segments.front().Text.split(' ')) {
                if (token.IsCancellationRequested())
                    co_return;  // like the rewriter: a cancelled line ends normally
                onChunk("<" + word + ">");
                co_await QCoro::sleepFor(std::chrono::milliseconds(chunkDelayMs_));
            }
        };
        rewriter.Stop = [this]() -> QCoro::Task<> {
            ++stops_;
            co_return;
        };
        vm_ = std::make_unique<TxtRewriteViewModel>(std::move(rewriter));
        vm_->RewriteAllRequested = [this](Tasks::CancellationToken token) -> QCoro::Task<> { co_await EditorRun(token); };
    }

    static TxtRewriteViewModel::LineGroups Groups(const QString& text) {
        TxtRewriteViewModel::LineGroups groups;
        for (const QString& line : text.split('\n'))
            groups << Segments(line);
        return groups;
    }

    QCoro::Task<> EditorRun(Tasks::CancellationToken token) {
        if (!co_await vm_->PrepareSplitAsync(left_, token))
            co_return;
        const QStringList lines = left_.split('\n');
        right_ = QStringList(lines.size(), QString());
        for (int i = 0; i < lines.size(); ++i) {
            token.ThrowIfCancellationRequested();
            if (Util::IsBlank(lines[i]))
                continue;
            const int line = i + 1 + lineShift_;
            co_await vm_->RewriteLineAsync(line, lines[i], [this, i](const QString& chunk) { right_[i] += chunk; }, token);
        }
    }

    void RunToEnd() {
        vm_->RewriteAllCommand()->Execute();
        ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));
        QCoreApplication::processEvents();
    }

    ViewModels::MainWindowViewModel* main_;
    std::unique_ptr<TxtRewriteViewModel> vm_;
    QString left_;
    QStringList right_;
    QStringList splitTexts_;
    QList<int> levels_;
    std::optional<TxtRewriteViewModel::SplitResult> splitResult_;
    int chunkDelayMs_ = 0;
    int lineShift_ = 0;
    int stops_ = 0;
};

}  // namespace

TEST_F(TextPage, RunRewritesEachLineFromTheCacheAndLeavesBlankLinesEmpty) {
    left_ = "first line\n   \nthird one";
    main_->SetReWriteSpeed(77);
    vm_->RewriteAllCommand()->Execute();
    EXPECT_TRUE(vm_->IsRewriting());
    EXPECT_TRUE(vm_->IsRewriteBusy());
    EXPECT_EQ(main_->ReWriteSpeed(), 0);  // the run's statistics began
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));

    EXPECT_EQ(right_, (QStringList{"<first><line>", "", "<third><one>"}));
    EXPECT_EQ(splitTexts_, QStringList{left_});  // segmented once, lines served from the cache
    EXPECT_FALSE(vm_->IsRewriteBusy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(TextPage, BlankTextEndsAtOnceWithoutBoxOrSegmentation) {
    left_ = " \n\t";
    main_->SetReWriteSpeed(77);
    RunToEnd();
    EXPECT_TRUE(splitTexts_.isEmpty());
    EXPECT_TRUE(right_.isEmpty());
    EXPECT_FALSE(vm_->IsRewriteBusy());
    EXPECT_EQ(main_->ReWriteSpeed(), 0);  // begun and ended
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(TextPage, StrengthIsReadPerLine) {
    left_ = "alpha beta\ngamma delta";
    chunkDelayMs_ = 5;
    vm_->RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !right_.isEmpty() && !right_[0].isEmpty(); }));
    vm_->SetRewriteStrength(7);  // during line 1: applies from line 2 on
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));
    EXPECT_EQ(levels_, (QList<int>{2, 7}));
}

TEST_F(TextPage, SecondPressStopsTheRunMidLineWithoutBox) {
    left_ = "one two three four five six\nnext line";
    chunkDelayMs_ = 30;
    vm_->RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !right_.isEmpty() && right_[0].contains("<two>"); }));
    vm_->RewriteAllCommand()->Execute();  // the Stop button runs the same command
    ASSERT_TRUE(tq::test::WaitUntil([this] { return !vm_->IsRewriting(); }));

    EXPECT_EQ(stops_, 1);
    EXPECT_TRUE(right_[0].startsWith("<one><two>"));
    EXPECT_FALSE(right_[0].contains("<six>"));
    EXPECT_EQ(right_[1], QString());
    EXPECT_FALSE(vm_->IsRewriteBusy());
    EXPECT_EQ(splitTexts_.size(), 1);  // no second run started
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
        splitResult_ = c.split;
        RunToEnd();
        EXPECT_EQ(CloseTheBox(), "Error: An error occurred during the rewrite: " + c.message);
        EXPECT_FALSE(vm_->IsRewriteBusy());
    }
}

TEST_F(TextPage, SegmentationFailureShowsTheFailedBoxThenEnds) {
    const std::pair<QString, QString> cases[] = {
        {"  ", "The service is temporarily unavailable. Please try again later."},
        {"Segmenter is down.", "Segmenter is down."},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(shown.toStdString());
        left_ = "some text here";
        splitResult_ = TxtRewriteViewModel::SplitResult::Fail(503, message);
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
    splitResult_ = TxtRewriteViewModel::SplitResult::Ok({Segments("used first"), Segments("never used")});
    tq::test::Await(vm_->RewriteLineAsync(4, "only this line", [&](const QString& chunk) { out += chunk; }, {}));
    EXPECT_EQ(splitTexts_, QStringList{"only this line"});
    EXPECT_EQ(out, "<used><first>");
    QCoreApplication::processEvents();
    EXPECT_EQ(main_->ReWriteSpeed(), 33);

    // Outside a run an empty result is the "no segments" failure, which goes back to the editor.
    splitResult_ = TxtRewriteViewModel::SplitResult::Ok({});
    EXPECT_THROW(tq::test::Await(vm_->RewriteLineAsync(1, "x y", [](const QString&) {}, {})), std::logic_error);
}
