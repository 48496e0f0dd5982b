#include <gtest/gtest.h>

#include <QThread>

#include "ModelKit/TinyModelFiles.h"
#include "Rewriter/StreamReading.h"
#include "Service/LMKitService.h"
#include "Tasks/Cancellation.h"

using namespace TessalineQuillmere;
using Models::SplitSegment;
using Service::LMKitService;

namespace {

class LMKitServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A wrong key first: no model, and the right key afterwards replaces nothing good.
        const auto failed = LMKitService::loadModel(tq::test::TinyPackedModelPath(), QStringLiteral("not the key"),
                                                    [](float) { return true; });
        EXPECT_FALSE(failed.Success);
        EXPECT_EQ(failed.PerformanceScore, 0.0f);
        float last = -1.0f;
        const auto loaded = LMKitService::loadModel(tq::test::TinyPackedModelPath(), tq::test::TinyModelKey(),
                                                    [&](float p) {
                                                        last = p;
                                                        return true;
                                                    });
        ASSERT_TRUE(loaded.Success);
        EXPECT_GT(loaded.PerformanceScore, 0.0f);
        EXPECT_LE(loaded.PerformanceScore, 5.0f);
        EXPECT_FLOAT_EQ(last, 1.0f);
    }

    static tq::test::StreamOutcome Read(const Models::SplitSegmentList& segments,
                                        Tasks::CancellationToken token = {},
                                        std::function<void(const QString&)> onItem = {}) {
        return QCoro::waitFor(
            tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, token), std::move(onItem)));
    }

    static bool IsCancellation(const std::exception_ptr& error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Tasks::OperationCanceledException&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

const QString kSentence = QStringLiteral("Hello, world!");  // 13 characters

TEST_F(LMKitServiceTest, StreamsModelPiecesThenShortAndBlankSegmentsWithLineFeedsBetweenLines) {
    const auto outcome = Read({{kSentence, false, false},
                               {QStringLiteral("Fives"), true, false},
                               {QString(), false, true}});
    ASSERT_FALSE(outcome.error);
    ASSERT_GE(outcome.items.size(), 4);
    const QStringList tail = outcome.items.mid(outcome.items.size() - 3);
    EXPECT_EQ(tail, (QStringList{QStringLiteral("Fives"), QStringLiteral("\n"), QString()}));
    for (const QString& piece : outcome.items.mid(0, outcome.items.size() - 3)) {
        EXPECT_FALSE(piece.isEmpty());
        EXPECT_FALSE(piece.contains('\n') || piece.contains('\r'));
    }
}

TEST_F(LMKitServiceTest, EightCharactersGoToTheModelSevenDoNot) {
    EXPECT_EQ(Read({{QStringLiteral("Seven c"), false, false}}).items, QStringList{QStringLiteral("Seven c")});
    // Blank text of any length is never sent.
    const QString blanks(12, QLatin1Char(' '));
    EXPECT_EQ(Read({{blanks, false, true}}).items, QStringList{blanks});
    // The tiny model may end an answer before its first token (the original then stands
    // in); across a few tries it answers.
    bool rewritten = false;
    for (int attempt = 0; attempt < 8 && !rewritten; ++attempt)
        rewritten = Read({{QStringLiteral("Eight ch"), false, false}}).items != QStringList{QStringLiteral("Eight ch")};
    EXPECT_TRUE(rewritten);
}

TEST_F(LMKitServiceTest, FailedGenerationFallsBackToTheOriginalAndTheRestGoesOn) {
    // Longer than the tiny model's context: its generation fails.
    const QString tooLong = QStringLiteral("far too many words ").repeated(200);
    const auto outcome = Read({{tooLong, false, false}, {kSentence, false, false}});
    ASSERT_FALSE(outcome.error);
    ASSERT_GE(outcome.items.size(), 3);
    EXPECT_EQ(outcome.items[0], tooLong);
    EXPECT_EQ(outcome.items[1], QStringLiteral("\n"));
    EXPECT_TRUE(tq::test::ReadLog().contains(
        QStringLiteral("[ERROR] [Rewrite error; falling back to the original text] ")));
}

TEST_F(LMKitServiceTest, CallerCancellationEndsTheStreamAndItsProducer) {
    Tasks::CancellationTokenSource source;
    const Models::SplitSegmentList lines(12, SplitSegment{kSentence, false, false});
    const auto outcome = Read(lines, source.Token(), [&](const QString&) { source.Cancel(); });
    EXPECT_TRUE(IsCancellation(outcome.error));
    // Pieces already queued may still come, but the producer stops at its next token:
    // it never gets through the lines.
    EXPECT_LT(outcome.items.count(QStringLiteral("\n")), 11);
}

TEST_F(LMKitServiceTest, StopEndsBothRunningStreamsAndLaterStreamsRunNormally) {
    // Long enough that neither stream can finish before the other's first piece.
    const Models::SplitSegmentList segments(12, SplitSegment{kSentence, false, false});
    bool stopped = false;
    auto stopAtFirstPiece = [&](const QString&) {
        if (!std::exchange(stopped, true))
            LMKitService::StopGeneration();
    };
    // Both streams start (and take the current stop token) before either yields.
    auto first = tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, {}), stopAtFirstPiece);
    auto second = tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, {}), stopAtFirstPiece);
    const auto a = QCoro::waitFor(first);
    const auto b = QCoro::waitFor(second);
    EXPECT_TRUE(IsCancellation(a.error)) << a.items.size() << " items";
    EXPECT_TRUE(IsCancellation(b.error)) << b.items.size() << " items";

    const auto after = Read({{kSentence, false, false}});
    EXPECT_FALSE(after.error);
    EXPECT_FALSE(after.items.isEmpty());
}

TEST_F(LMKitServiceTest, ReaderResumesOnItsOwnThread) {
    const Qt::HANDLE self = QThread::currentThreadId();
    bool allHere = true;
    Read({{kSentence, false, false}}, {}, [&](const QString&) { allHere = allHere && QThread::currentThreadId() == self; });
    EXPECT_TRUE(allHere);
}

}  // namespace
