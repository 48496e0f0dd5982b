#include <gtest/gtest.h>

#include <optional>

#include <QThread>

#include "ModelKit/TinyModelFiles.h"
#include "Rewriter/StreamReading.h"
#include "Service/LMKitService.h"
#include "Service/QueuedRewrites.h"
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
const QString kFallbackCaption = QStringLiteral("[ERROR] [Rewrite error; falling back to the original text] ");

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
    // Longer than the tiny model's context: its generation fails, while the lines around
    // it are decoded in the same batch.
    const QString tooLong = QStringLiteral("far too many words ").repeated(200);
    const auto outcome = Read({{kSentence, false, false}, {tooLong, false, false}, {kSentence, false, false}});
    ASSERT_FALSE(outcome.error);
    const qsizetype firstBreak = outcome.items.indexOf(QStringLiteral("\n"));
    ASSERT_GT(firstBreak, 0);
    ASSERT_GT(outcome.items.size(), firstBreak + 3);
    EXPECT_EQ(outcome.items[firstBreak + 1], tooLong);
    EXPECT_EQ(outcome.items[firstBreak + 2], QStringLiteral("\n"));
    EXPECT_FALSE(outcome.items.mid(firstBreak + 3).contains(tooLong));
    EXPECT_TRUE(tq::test::ReadLog().contains(kFallbackCaption));
}

TEST_F(LMKitServiceTest, StopInTheMiddleOfABatchDeliversNothingOfTheLaterSegments) {
    // Eight lines decoded side by side, each followed by a word too short to rewrite; the
    // stop comes with the first line's first piece, when later lines already have pieces
    // waiting.
    Models::SplitSegmentList lines;
    for (int i = 0; i < 8; ++i) {
        lines.append({QStringLiteral("Line number %1 of the letter.").arg(i), false, false});
        lines.append({QStringLiteral("Later"), true, false});
    }
    bool stopped = false;
    const auto outcome = Read(lines, {}, [&](const QString&) {
        if (!std::exchange(stopped, true))
            LMKitService::StopGeneration();
    });
    EXPECT_TRUE(IsCancellation(outcome.error));
    // Not even the short word after it, or the line feed that would open the second line.
    EXPECT_FALSE(outcome.items.contains(QStringLiteral("Later")));
    EXPECT_FALSE(outcome.items.contains(QStringLiteral("\n")));
}

TEST_F(LMKitServiceTest, RewritesQueuedAheadServeTheirOwnRunOnlyAndAStoppedQueueIsNotUsed) {
    const QList<Models::SplitSegmentList> paragraphs{
        {{kSentence, false, false}, {QStringLiteral("A second sentence follows."), true, false}},
        {{QStringLiteral("Tiny"), false, false}},
        {{QStringLiteral("The last paragraph has one sentence."), false, false}}};
    const Tasks::CancellationTokenSource run;
    {
        const auto queued = LMKitService::RewriteAhead(paragraphs, 2, run.Token());
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(queued->Untaken(), 3);
        // Another caller asking for the same text at the same level rewrites it itself.
        EXPECT_FALSE(Read(paragraphs[2]).error);
        EXPECT_EQ(queued->Untaken(), 3);
        for (const auto& paragraph : paragraphs) {
            const auto outcome = Read(paragraph, run.Token());
            EXPECT_FALSE(outcome.error);
            EXPECT_FALSE(outcome.items.isEmpty());
            EXPECT_FALSE(outcome.items.contains(QStringLiteral("\n")));
        }
        EXPECT_EQ(queued->Untaken(), 0);
    }
    // A stop ends the queue; streams after it start their own rewrites rather than take
    // the stopped ones.
    const auto stoppedQueue = LMKitService::RewriteAhead(paragraphs, 2, run.Token());
    LMKitService::StopGeneration();
    const auto after = Read(paragraphs[0], run.Token());
    EXPECT_FALSE(after.error);
    EXPECT_FALSE(after.items.isEmpty());
    EXPECT_EQ(stoppedQueue->Untaken(), 3);
    // Nothing that needs the model, or no run that could take them: nothing is queued.
    EXPECT_EQ(LMKitService::RewriteAhead({paragraphs[1]}, 2, run.Token()), nullptr);
    EXPECT_EQ(LMKitService::RewriteAhead(paragraphs, 2, {}), nullptr);
}

// Several sentences on one line: more than are decoded side by side, so that some are
// still to come when the first piece is read.
Models::SplitSegmentList LongLine(int sentences, const QString& word = QStringLiteral("line")) {
    Models::SplitSegmentList line;
    for (int i = 0; i < sentences; ++i)
        line.append({QStringLiteral("Sentence %1 of the %2 says a little more.").arg(i).arg(word), i > 0, false});
    return line;
}

TEST_F(LMKitServiceTest, AStreamAtAnotherStrengthLeavesAnotherRunsQueuedRewritesAlone) {
    // A run queues two paragraphs and reads the first; meanwhile another caller rewrites
    // the same text at another strength. Neither cuts the other.
    const Models::SplitSegmentList first = LongLine(12), second = LongLine(3, QStringLiteral("second"));
    const Tasks::CancellationTokenSource run;
    const auto queued = LMKitService::RewriteAhead({first, second}, 2, run.Token());
    ASSERT_NE(queued, nullptr);
    const int fallbacks = int(tq::test::ReadLog().count(kFallbackCaption));
    std::optional<QCoro::Task<tq::test::StreamOutcome>> other;
    auto own = tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(first, 2, run.Token()), [&](const QString&) {
        if (!other)
            other.emplace(tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(first, 5, {})));
    });
    const auto ownOutcome = QCoro::waitFor(own);
    ASSERT_TRUE(other.has_value());
    const auto otherOutcome = QCoro::waitFor(*other);
    EXPECT_FALSE(ownOutcome.error);
    EXPECT_FALSE(otherOutcome.error);
    EXPECT_EQ(tq::test::ReadLog().count(kFallbackCaption), fallbacks);
    // The run's second paragraph still waits for it.
    EXPECT_EQ(queued->Untaken(), 3);
    EXPECT_FALSE(Read(second, run.Token()).error);
    EXPECT_EQ(queued->Untaken(), 0);
}

TEST_F(LMKitServiceTest, AQueuedRewriteCancelledWithoutItsReaderAskingFallsBackAndTheStreamGoesOn) {
    // The queue goes while its run reads: the answers still to come were cancelled, but
    // not by the reader, whose stream takes each segment's own text in their place.
    const Models::SplitSegmentList line = LongLine(12);
    const Tasks::CancellationTokenSource run;
    auto queued = LMKitService::RewriteAhead({line}, 2, run.Token());
    ASSERT_NE(queued, nullptr);
    const int fallbacks = int(tq::test::ReadLog().count(kFallbackCaption));
    const auto outcome = Read(line, run.Token(), [&](const QString&) { queued.reset(); });
    EXPECT_FALSE(outcome.error);
    ASSERT_FALSE(outcome.items.isEmpty());
    EXPECT_EQ(outcome.items.last(), line.last().Text);
    EXPECT_GT(tq::test::ReadLog().count(kFallbackCaption), fallbacks);
}

TEST_F(LMKitServiceTest, CallerCancellationEndsTheStreamAndItsProducer) {
    Tasks::CancellationTokenSource source;
    const Models::SplitSegmentList lines(40, SplitSegment{kSentence, false, false});
    const auto outcome = Read(lines, source.Token(), [&](const QString&) { source.Cancel(); });
    EXPECT_TRUE(IsCancellation(outcome.error));
    // Pieces already queued may still come, but the producer stops at its next token:
    // it never gets through the lines.
    EXPECT_LT(outcome.items.count(QStringLiteral("\n")), 39);
}

TEST_F(LMKitServiceTest, StopEndsBothRunningStreamsAndLaterStreamsRunNormally) {
    const Models::SplitSegmentList segments(40, SplitSegment{kSentence, false, false});
    // Stop once both streams have yielded: an item already queued is read at once, so
    // the first stream can yield before the second one has even started.
    bool firstRuns = false, secondRuns = false, stopped = false;
    auto stopWhenBothRun = [&] {
        if (firstRuns && secondRuns && !std::exchange(stopped, true))
            LMKitService::StopGeneration();
    };
    auto first = tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, {}),
                                      [&](const QString&) { firstRuns = true, stopWhenBothRun(); });
    auto second = tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, {}),
                                       [&](const QString&) { secondRuns = true, stopWhenBothRun(); });
    const auto a = QCoro::waitFor(first);
    const auto b = QCoro::waitFor(second);
    EXPECT_TRUE(stopped);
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
