/*
 * Drives the Word page's view model from start to end with a tiny model that is loaded once for
 * the whole suite, leaving just the file manager scripted. Both tests pick the seven-paragraph
 * document, start the rewrite command and wait until the busy flag drops. One lets the run finish
 * and looks at the saved copy; the other presses the same command from inside the stream and
 * expects no copy.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "ModelKit/TinyModelFiles.h"
#include "Service/LMKitService.h"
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

    WordRewriteViewModel vm_{OnlyTheRevealScripted()};
    QString target_;
};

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
