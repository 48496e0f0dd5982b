#include <gtest/gtest.h>

#include <QFileInfo>

#include "ModelKit/TinyModelFiles.h"
#include "Rewriter/StreamReading.h"
#include "Service/AIRewriter.h"
#include "Service/LMKitService.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "WordPageFixture.h"

using namespace TessalineQuillmere;
using namespace tq::test::wordpage;

namespace {

// The page on its real services: the in-process segmentation step and the rewriter on the
// tiny random-weight model. Only the file manager is scripted.
class WordPageOnTheModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
        ASSERT_TRUE(Service::LMKitService::loadModel(tq::test::TinyPackedModelPath(), tq::test::TinyModelKey(),
                                                     [](float) { return true; })
                        .Success);
    }

    WordRewriteViewModel::Services OnlyTheRevealScripted() {
        WordRewriteViewModel::Services services;
        services.OpenFileLocation = [](QString) -> QCoro::Task<> { co_return; };
        return services;
    }

    void Choose(const QString& path) {
        vm_.SetSelectedFilePath(path);
        vm_.SetHasFile(true);
        target_ = WordRewriteViewModel::BuildRewrittenFilePath(path);
    }

    // How often a rewrite ended cut short: stopped, or fallen back to its original.
    static int CutRewrites() {
        const QString log = tq::test::ReadLog();
        return int(log.count(QStringLiteral("[INFO] The client canceled the request")) +
                   log.count(QStringLiteral("[ERROR] [Rewrite error; falling back to the original text] ")));
    }

    WordRewriteViewModel vm_{OnlyTheRevealScripted()};
    QString target_;
};

// More sentences than are decoded side by side: some are still to come when the first
// piece is read.
std::string LongParagraph(int sentences, const char* word) {
    std::string text;
    for (int i = 0; i < sentences; ++i)
        text += "Sentence " + std::to_string(i) + " of the " + word + " paragraph says a little more. ";
    return text;
}

}  // namespace

TEST_F(WordPageOnTheModel, RunStreamsEveryParagraphAndSavesTheCopy) {
    Choose(WriteThreeAndSeven());
    int chunks = 0;
    QList<int> started;
    vm_.RewriteChunkReceived.Add([&](QString) { ++chunks; });
    vm_.RewriteParagraphStarted.Add([&](Models::WordRewriteParagraph p) { started << p.Index; });
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }, 60000));

    EXPECT_EQ(started, (QList<int>{3, 7}));
    // The weights are random, so the wording can't be predicted; the test asks just that something
    // streamed.
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(vm_.CurrentRewriteStatus(),
              "Rewrite complete: 2 sections processed, saved to " + QFileInfo(target_).fileName());
    EXPECT_TRUE(QFileInfo(target_).isFile());
    EXPECT_FLOAT_EQ(vm_.ProgressValue(), 1.0f);
}

TEST_F(WordPageOnTheModel, StopDuringTheFirstParagraphEndsWithoutACopy) {
    Choose(WriteThreeAndSeven());
    bool stopped = false;
    vm_.RewriteChunkReceived.Add([&](QString) {
        // Pressing the command during a run stops it. The flag keeps this to a single press,
        // however many chunks still arrive afterwards.
        if (!stopped) {
            stopped = true;
            vm_.RewriteAllCommand()->Execute();
        }
    });
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }, 60000));

    EXPECT_TRUE(stopped);
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Rewrite stopped"));
    // The interrupted paragraph still counts as completed, hence 1 and not 0.
    EXPECT_EQ(vm_.CompletedRewriteParagraphCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(target_));
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(WordPageOnTheModel, AnotherCallersRewriteOfTheRunsTextAtAnotherStrengthLeavesTheRunWhole) {
    const std::string second = "The second paragraph is one sentence long.";
    Choose(WriteWord({LongParagraph(12, "first"), second}));
    const int cutBefore = CutRewrites();
    // Someone else asks for the text of the run's queued second paragraph, at another
    // strength, while the run streams its first.
    Service::AIRewriter other;
    std::optional<QCoro::Task<>> otherRewrite;
    QString otherText;
    vm_.RewriteChunkReceived.Add([&](QString) {
        if (!otherRewrite)
            otherRewrite.emplace(other.RewriteSegmentsAsync(
                7, {{QString::fromStdString(second), false, false}}, [&](const QString& piece) { otherText += piece; }, {}));
    });
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }, 60000));
    ASSERT_TRUE(otherRewrite.has_value());
    QCoro::waitFor(*otherRewrite);

    EXPECT_EQ(vm_.CurrentRewriteStatus(),
              "Rewrite complete: 2 sections processed, saved to " + QFileInfo(target_).fileName());
    EXPECT_EQ(CutRewrites(), cutBefore);
    EXPECT_FALSE(otherText.isEmpty());
}

TEST_F(WordPageOnTheModel, AStopOnTheWordPageLeavesTheTextPagesLineRewriteRunning) {
    // A line's "Rewrite paragraph" on the text page is no run: it streams while a Word run
    // starts and is stopped.
    ViewModels::TxtRewriteViewModel textPage;
    QString line;
    for (int i = 0; i < 30; ++i)
        line += QStringLiteral("Sentence %1 of the long line goes on a little. ").arg(i);
    QString rewritten;
    bool lineDone = false;
    // Named: the coroutine's captures live in the lambda object.
    const auto rewriteLine = [&]() -> QCoro::Task<> {
        ViewModels::TxtRewriteViewModel::ChunkHandler onChunk = [&](const QString& chunk) { rewritten += chunk; };
        co_await textPage.RewriteLineAsync(1, line.trimmed(), std::move(onChunk), {});
        lineDone = true;
    };
    auto lineRewrite = rewriteLine();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !rewritten.isEmpty(); }, 60000));

    // A first paragraph long enough that the stop always cuts it.
    Choose(WriteWord({LongParagraph(12, "first"), "The second paragraph is one sentence long."}));
    const int cutBefore = CutRewrites();
    bool stopped = false;
    vm_.RewriteChunkReceived.Add([&](QString) {
        if (!std::exchange(stopped, true))
            vm_.RewriteAllCommand()->Execute();
    });
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }, 60000));
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Rewrite stopped"));
    EXPECT_FALSE(lineDone) << "the line ended before the Word run was stopped: make it longer";

    ASSERT_TRUE(tq::test::WaitUntil([&] { return lineDone; }, 120000));
    // The Word run's paragraph was the only rewrite cut short.
    EXPECT_EQ(CutRewrites(), cutBefore + 1);
    EXPECT_EQ(rewritten.count(QLatin1Char('\n')), 0);
}
