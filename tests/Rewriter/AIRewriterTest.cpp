/*
 * Runs whole rewrites through AIRewriter on the tiny packed model, which is loaded once for the
 * suite before its first test. Rewrite blocks until the coroutine ends and returns the chunks in
 * the order the callback got them; its optional second callback lets a test cancel or look at the
 * thread in the middle of the stream. Outcomes that the caller cannot see in the chunks, such as a
 * cancellation or a failed callback, are checked by how many lines they add to the log.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QThread>

#include "ModelKit/TinyModelFiles.h"
#include "Rewriter/StreamReading.h"
#include "Service/AIRewriter.h"
#include "Service/LMKitService.h"

using namespace TessalineQuillmere;
using Models::RewriteResult;
using Models::SplitSegment;
using Service::AIRewriter;

namespace {

const QString kCanceledLine = QStringLiteral("[INFO] The client canceled the request");
const QString kFailedCaption = QStringLiteral("[ERROR] [Local segment rewrite failed] ");
const SplitSegment kLine{QStringLiteral("The results were better than we expected."), false, false};

// Counts over the whole log, which may already hold such lines from earlier tests, so callers
// compare with a count taken beforehand.
int CountInLog(const QString& text) { return int(tq::test::ReadLog().count(text)); }

// Each test gets a fresh AIRewriter, but the model sits behind static service functions and stays
// loaded from one test to the next.
class AIRewriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Service::LMKitService::loadModel(tq::test::TinyPackedModelPath(), tq::test::TinyModelKey(),
                                                     [](float) { return true; })
                        .Success);
    }

    QStringList Rewrite(const Models::SplitSegmentList& segments, Tasks::CancellationToken token = {},
                        std::function<void(const QString&)> also = {}) {
        QStringList chunks;
        // The callback holds references to locals of this function, so the wait must not return
        // before the rewrite has ended.
        QCoro::waitFor(rewriter.RewriteSegmentsAsync(
            2, segments,
            [&](const QString& chunk) {
                // The chunk is recorded before the extra callback runs, so a chunk whose callback
                // cancels still counts.
                chunks << chunk;
                if (also)
                    also(chunk);
            },
            token));
        return chunks;
    }

    AIRewriter rewriter;
};

TEST_F(AIRewriterTest, SplitsATextIntoOneGroupPerLine) {
    const auto split = QCoro::waitFor(
        rewriter.SplitTxtAsync(QStringLiteral("First line. It has two sentences.\n\nThird line."), {}));
    ASSERT_TRUE(split.Success);
    // Two line feeds in a row make three lines, the middle one blank; the two sentences of the
    // first line share one group.
    ASSERT_EQ(split.Value.size(), 3);
    EXPECT_EQ(split.Value[1], (Models::SplitSegmentList{{QString(), false, true}}));
    for (const auto& group : split.Value)
        EXPECT_FALSE(group.first().ContinuesLine);

    // A null text succeeds with no groups at all, not with one group holding a blank segment.
    const auto absent = QCoro::waitFor(rewriter.SplitTxtAsync(QString(), {}));
    EXPECT_TRUE(absent.Success);
    EXPECT_TRUE(absent.Value.isEmpty());
}

TEST_F(AIRewriterTest, StreamsChunksOnTheCallersThreadAndSkipsEmptyItems) {
    const int canceledBefore = CountInLog(kCanceledLine);
    const Qt::HANDLE self = QThread::currentThreadId();
    bool allOnCaller = true;
    const QStringList chunks = Rewrite({kLine, {QString(), false, true}, {QStringLiteral("Short."), false, false}}, {},
                                       [&](const QString&) { allOnCaller &= QThread::currentThreadId() == self; });
    EXPECT_TRUE(allOnCaller);
    // At least one piece from the model for the first line, then two line feeds and "Short.",
    // which is too short for the model and passes unchanged.
    ASSERT_GE(chunks.size(), 4);
    for (const QString& chunk : chunks)
        EXPECT_FALSE(chunk.isEmpty());
    // The blank segment's empty text is dropped; both line feeds stay.
    EXPECT_EQ(chunks.mid(chunks.size() - 3),
              (QStringList{QStringLiteral("\n"), QStringLiteral("\n"), QStringLiteral("Short.")}));
    EXPECT_EQ(CountInLog(kCanceledLine), canceledBefore);
}

TEST_F(AIRewriterTest, EmptySegmentListReturnsAtOnceWithoutLogging) {
    const QString logBefore = tq::test::ReadLog();
    EXPECT_TRUE(Rewrite({}).isEmpty());
    EXPECT_EQ(tq::test::ReadLog(), logBefore);
}

TEST_F(AIRewriterTest, CancellingMidLineStopsTheCallbackAndLogsOnce) {
    const int before = CountInLog(kCanceledLine);
    Tasks::CancellationTokenSource source;
    // The token is cancelled inside the first callback, so one chunk is all that may arrive,
    // although two lines were asked for.
    const QStringList chunks = Rewrite({kLine, kLine}, source.Token(), [&](const QString&) { source.Cancel(); });
    EXPECT_EQ(chunks.size(), 1);
    EXPECT_EQ(CountInLog(kCanceledLine), before + 1);
}

TEST_F(AIRewriterTest, CallbackFailureIsLoggedOnceAndEndsTheRewrite) {
    const int before = CountInLog(kFailedCaption);
    int calls = 0;
    // The wait returns normally: the exception thrown by the callback ends up in the log and does
    // not reach the caller.
    QCoro::waitFor(rewriter.RewriteSegmentsAsync(
        2, {kLine, kLine},
        [&](const QString&) {
            // Throwing on the second call shows that a rewrite already under way is ended; a third
            // call would make the count below fail.
            if (++calls == 2)
                throw std::runtime_error("the page broke");
        },
        {}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(CountInLog(kFailedCaption), before + 1);
    EXPECT_TRUE(tq::test::ReadLog().contains(QStringLiteral("runtime_error: the page broke")));
}

TEST_F(AIRewriterTest, StopEndsEveryRunningRewriteNormally) {
    const int before = CountInLog(kCanceledLine);
    const Models::SplitSegmentList segments(12, kLine);
    bool stopped = false;
    RewriteResult result;
    auto stopOnce = [&](const QString&) {
        // The flag is set before Stop is awaited, because the nested wait can let the other
        // rewrite deliver a chunk and enter this callback again. Stop also has to complete while
        // the callback that called it is still on the stack, so it cannot wait for that callback
        // to return.
        if (!std::exchange(stopped, true))
            result = QCoro::waitFor(rewriter.Stop());
    };
    // Both rewrites are started before either is waited for, so that one stop finds the two of
    // them running and each logs its own cancellation line.
    auto first = rewriter.RewriteSegmentsAsync(2, segments, stopOnce, {});
    auto second = rewriter.RewriteSegmentsAsync(2, segments, stopOnce, {});
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(result, (RewriteResult{true, std::nullopt}));
    EXPECT_EQ(CountInLog(kCanceledLine), before + 2);
    // A second stop with nothing running still succeeds.
    EXPECT_EQ(QCoro::waitFor(rewriter.Stop()), (RewriteResult{true, std::nullopt}));
}

TEST_F(AIRewriterTest, CallbacksRunOnAWorkerThreadThatCallsIt) {
    Qt::HANDLE caller = nullptr;
    bool allOnCaller = true;
    int chunks = 0;
    QThread* worker = QThread::create([&] {
        caller = QThread::currentThreadId();
        // Created inside the thread, so the rewriter and the wait both belong to the worker and
        // not to the test's main thread.
        AIRewriter own;
        QCoro::waitFor(own.RewriteSegmentsAsync(
            2, {kLine},
            [&](const QString&) {
                ++chunks;
                allOnCaller &= QThread::currentThreadId() == caller;
            },
            {}));
    });
    worker->start();
    // Waits up to 30 seconds. The counters are plain variables written by the worker, so they are
    // read only after it has finished.
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_GT(chunks, 0);
    EXPECT_TRUE(allOnCaller);
}

TEST(RewriteResultTest, ValueEqualityHashAndTextForm) {
    const RewriteResult ok{true, std::nullopt};
    // An absent message prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ(ok.ToString(), QStringLiteral("RewriteResult { IsOK = True, Message =  }"));
    EXPECT_EQ((RewriteResult{false, QStringLiteral("x")}).ToString(),
              QStringLiteral("RewriteResult { IsOK = False, Message = x }"));
    EXPECT_EQ(ok, (RewriteResult{true, std::nullopt}));
    EXPECT_EQ(qHash(ok), qHash(RewriteResult{true, std::nullopt}));
    EXPECT_NE(ok, (RewriteResult{false, std::nullopt}));
    EXPECT_NE(ok, (RewriteResult{true, QString()}));  // an empty message is not an absent one
    EXPECT_NE((RewriteResult{true, QStringLiteral("a")}), (RewriteResult{true, QStringLiteral("b")}));
}

}  // namespace
