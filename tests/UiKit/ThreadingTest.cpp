/*
 * Exercises the dispatcher's queue, its timer and the reporting of failures that nobody awaits,
 * from the UI thread and from workers. The thread that runs the tests is the UI thread, so posted
 * work moves only while WaitUntil or Await turns its event loop. Tests with a worker must
 * therefore keep that loop turning as long as the worker depends on it. Failure handlers write to
 * locals of the test that sets them, so each such test clears its handler before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <QThread>
#include <qcoro/qcorotimer.h>

#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/DispatcherTimer.h"
#include "UiKit/Threading/FireAndForget.h"
#include "support/Await.h"

using namespace TessalineQuillmere::UiKit;
using tq::test::WaitUntil;

namespace {
// An exception_ptr can only be read by rethrowing it. The pointer must not be null, and an
// exception not derived from std::exception passes on to the caller.
QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}
}  // namespace

TEST(Dispatcher, HigherPriorityFirstThenPostingOrder) {
    auto& ui = Dispatcher::UIThread();
    QStringList order;
    ui.Post([&] { order << "background 1"; }, DispatcherPriority::Background);
    ui.Post([&] { order << "normal 1"; });
    ui.Post([&] { order << "background 2"; }, DispatcherPriority::Background);
    ui.Post([&] {
        order << "normal 2";
        ui.Post([&] { order << "normal 3"; });  // overtakes the queued background work
    });
    EXPECT_TRUE(order.isEmpty());  // never run inline
    EXPECT_TRUE(WaitUntil([&] { return order.size() == 5; }));
    // "normal 3" is posted last of all, while "normal 2" runs, yet comes before "background 1",
    // which was posted first: priority decides, and posting order counts only within one priority.
    EXPECT_EQ(order, (QStringList{"normal 1", "normal 2", "normal 3", "background 1", "background 2"}));
}

TEST(Dispatcher, PostFromAWorkerRunsOnTheUiThread) {
    auto& ui = Dispatcher::UIThread();
    EXPECT_TRUE(ui.CheckAccess());
    // Both start with the opposite of the expected value, so a lambda that never ran would fail
    // the test.
    bool workerHadAccess = true, ranWithAccess = false;
    std::thread worker([&] {
        workerHadAccess = ui.CheckAccess();
        ui.Post([&] { ranWithAccess = ui.CheckAccess(); });
    });
    // Joining first cannot hang, because Post does not wait for the work. The join also makes the
    // worker's plain bool visible here.
    worker.join();
    EXPECT_FALSE(workerHadAccess);
    EXPECT_TRUE(WaitUntil([&] { return ranWithAccess; }));
}

TEST(Dispatcher, InvokeAsyncYieldsResultsAndRethrows) {
    auto& ui = Dispatcher::UIThread();
    EXPECT_EQ(tq::test::Await(ui.InvokeAsync([] { return 42; })), 42);
    // The lambda names int as its return type because a body that only throws would otherwise be
    // deduced as void.
    EXPECT_THROW(tq::test::Await(ui.InvokeAsync([]() -> int { throw std::runtime_error("no"); })), std::runtime_error);

    // A function that returns a task is awaited on the UI thread before the result arrives.
    bool finished = false;
    tq::test::Await(ui.InvokeAsync([&]() -> QCoro::Task<> {
        // If the result arrived as soon as the function returned its task, the flag would still be
        // false after Await.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        finished = true;
    }));
    EXPECT_TRUE(finished);
    EXPECT_EQ(tq::test::Await(ui.InvokeAsync([]() -> QCoro::Task<QString> { co_return QStringLiteral("t"); })), "t");
}

TEST(Dispatcher, InvokeAsyncFromAnotherEventLoopThreadRunsOnTheUiThread) {
    auto& ui = Dispatcher::UIThread();
    QThread* uiThread = QThread::currentThread();
    // Written on the worker while this thread polls them.
    std::atomic<QThread*> ranOn = nullptr;
    std::atomic<QThread*> resumedOn = nullptr;
    QThread thread;
    thread.start();
    QObject context;
    // The context's thread decides where invokeMethod runs the lambda, so this move is what puts
    // the co_await on the worker.
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(&context, [&] {
        // Everything is passed as a parameter because parameters are kept in the coroutine frame.
        // The closure is a temporary that is gone once the coroutine first suspends, so captures
        // would dangle.
        [](Dispatcher& ui, std::atomic<QThread*>* ranOn, std::atomic<QThread*>* resumedOn) -> QCoro::Task<> {
            QThread* ran = co_await ui.InvokeAsync([] { return QThread::currentThread(); });
            ranOn->store(ran);
            // Stored last, so waiting for this value below means that ranOn is set as well.
            resumedOn->store(QThread::currentThread());
        }(ui, &ranOn, &resumedOn);
    });
    EXPECT_TRUE(WaitUntil([&] { return resumedOn.load() != nullptr; }));
    EXPECT_EQ(ranOn, uiThread);
    EXPECT_EQ(resumedOn, &thread);
    // A QThread must have finished before it is destroyed, hence quit and then wait.
    thread.quit();
    thread.wait();
}

TEST(Dispatcher, FailureOfPostedWorkGoesToTheHandlerAndTheQueueGoesOn) {
    auto& ui = Dispatcher::UIThread();
    QStringList reported;
    ui.SetUnhandledExceptionHandler([&](std::exception_ptr error) {
        reported << MessageOf(error);
        return true;
    });
    bool later = false;
    ui.Post([] { throw std::runtime_error("posted failure"); });
    ui.Post([&] { later = true; });
    // The failing job was posted first, so once the second has run the failure has already been
    // reported.
    EXPECT_TRUE(WaitUntil([&] { return later; }));
    EXPECT_EQ(reported, QStringList{"posted failure"});
    ui.SetUnhandledExceptionHandler({});
}

TEST(FireAndForget, ADroppedTaskFailureIsReportedOnce) {
    QStringList reported;
    SetUnobservedTaskExceptionHandler([&](std::exception_ptr error) { reported << MessageOf(error); });
    FireAndForget([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        throw std::runtime_error("nobody awaited me");
    }());
    bool succeeded = false;
    // The flag's address is a parameter, not a capture, since the coroutine outlives the temporary
    // lambda.
    FireAndForget([](bool* done) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        *done = true;
    }(&succeeded));
    EXPECT_TRUE(WaitUntil([&] { return succeeded && !reported.isEmpty(); }));
    // Leaves time for a second report to arrive, which the comparison below would then catch.
    QTest::qWait(10);
    EXPECT_EQ(reported, QStringList{"nobody awaited me"});
    SetUnobservedTaskExceptionHandler({});
}

TEST(DispatcherTimer, TicksUntilStoppedAndBackgroundTicksYieldToNormalWork) {
    DispatcherTimer timer(DispatcherPriority::Background);
    timer.SetInterval(std::chrono::milliseconds(1));
    QStringList order;
    QObject::connect(&timer, &DispatcherTimer::Tick, [&] {
        order << "tick";
        // Stops from within the tick itself, so exactly one tick is expected although the interval
        // is only 1 ms.
        timer.Stop();
    });
    timer.Start();
    EXPECT_TRUE(timer.IsEnabled());
    // The tick is due before the normal work is posted, but it can only be queued behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Dispatcher::UIThread().Post([&] { order << "normal"; });
    EXPECT_TRUE(WaitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order.first(), "normal");
    EXPECT_FALSE(timer.IsEnabled());
    // Twenty intervals pass without another entry, which shows that the stop lasts.
    QTest::qWait(20);
    EXPECT_EQ(order.size(), 2);
}

TEST(Dispatcher, InvokeBlocksAWorkerUntilTheUiThreadRanIt) {
    auto& ui = Dispatcher::UIThread();
    EXPECT_EQ(ui.Invoke([] { return 7; }), 7);  // inline on the UI thread
    std::atomic<int> result = 0;
    std::atomic<bool> threw = false, done = false;
    // Needs no atomic: the UI thread both writes it, inside Invoke, and reads it at the end.
    QThread* ranOn = nullptr;
    std::thread worker([&] {
        result = ui.Invoke([&] {
            ranOn = QThread::currentThread();
            return 5;
        });
        try {
            // The exception is thrown on the UI thread and must come out of Invoke on the worker.
            ui.Invoke([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        done = true;
    });
    // Must come before the join. The worker is blocked until this thread's event loop runs its
    // functions, so joining first would leave both threads waiting for each other.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(threw);
    EXPECT_EQ(ranOn, QThread::currentThread());
}
