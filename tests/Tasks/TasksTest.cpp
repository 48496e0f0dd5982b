/*
 * These tests cover cancellation tokens and linked sources, work sent to a pool thread and
 * awaited, and values created on first read. They mostly count how often a callback or factory
 * runs, because running once is the main promise of these types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QThread>

#include "Tasks/Cancellation.h"
#include "Tasks/Lazy.h"
#include "Tasks/ThreadPool.h"

using namespace TessalineQuillmere::Tasks;

TEST(Cancellation, CallbacksRunOnceAndRegistrationsUnregister) {
    CancellationTokenSource source;
    int calls = 0;
    // The registration lasts as long as the returned object, so it is kept in a variable. The one
    // in the block below ends with its scope; had it stayed active, the count would be 101 instead
    // of 1.
    auto kept = source.Token().Register([&] { ++calls; });
    {
        auto dropped = source.Token().Register([&] { calls += 100; });
    }
    source.Cancel();
    source.Cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), OperationCanceledException);

    // Registering on a cancelled token runs the callback at once.
    auto late = source.Token().Register([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(CancellationToken::None().IsCancellationRequested());
    EXPECT_FALSE(CancellationToken::None().CanBeCanceled());
}

TEST(Cancellation, LinkedSourceFollowsEitherParentButNotTheOtherWay) {
    CancellationTokenSource a, b;
    auto linked = CancellationTokenSource::CreateLinked(a.Token(), b.Token());
    linked.Cancel();
    EXPECT_FALSE(a.IsCancellationRequested());

    // A new source is needed because the first one is already cancelled and could not show the
    // effect of b.
    auto second = CancellationTokenSource::CreateLinked(a.Token(), b.Token());
    b.Cancel();
    EXPECT_TRUE(second.IsCancellationRequested());

    auto fromCancelled = CancellationTokenSource::CreateLinked(b.Token());
    EXPECT_TRUE(fromCancelled.IsCancellationRequested());
}

TEST(ThreadPool, RunsOffThreadResumesOnCallerAndRethrows) {
    QThread* const caller = QThread::currentThread();
    auto flow = [caller]() -> QCoro::Task<int> {
        QThread* worker = nullptr;
        // The coroutine stays suspended while the worker runs, so the captured variable still
        // exists when the worker writes to it.
        const int value = co_await RunAsync([&worker] {
            worker = QThread::currentThread();
            return 42;
        });
        EXPECT_NE(worker, caller);
        EXPECT_EQ(QThread::currentThread(), caller);
        try {
            co_await RunAsync([] { throw std::invalid_argument("bad"); });
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "bad");
            co_return value;
        }
        // Reached only if the exception does not arrive, and then the result differs from the
        // expected 42.
        co_return -1;
    };
    // waitFor runs an event loop on this thread, which lets the coroutine resume here.
    EXPECT_EQ(QCoro::waitFor(flow()), 42);
}

TEST(Lazy, ConcurrentFirstReadsShareOneInstance) {
    std::atomic<int> constructed{0};
    Lazy<int> slot([&] {
        ++constructed;
        // The pause keeps construction going long enough for the other readers to arrive in the
        // middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return new int(7);
    });
    std::vector<std::thread> readers;
    // Sized in advance so that each thread writes only its own element and needs no lock.
    std::vector<int*> seen(8);
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] { seen[i] = &slot.Value(); });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(constructed, 1);
    for (int* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(Lazy, FailedFactoryRethrowsTheSameFailureWithoutRunningAgain) {
    int runs = 0;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    Lazy<int> slot([&]() -> int* {
        ++runs;
        throw std::runtime_error("factory failed");
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(slot.Value(), std::runtime_error);
    // Three reads but one run: the failure is stored and thrown again.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(slot.IsValueCreated());
}
