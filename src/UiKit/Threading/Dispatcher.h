#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>

#include <QObject>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "Tasks/Outcome.h"

namespace TessalineQuillmere::UiKit {

// Priorities of dispatcher work: higher runs first, equal ones in posting order.
enum class DispatcherPriority : int {
    Background = -2,
    Normal = 0,
};

// The UI thread's work queue. Post queues an action from any thread; InvokeAsync also lets a
// coroutine await its result. An exception that escapes dispatched work goes to the
// unhandled-exception handler (the entry point installs it); without one it is written to
// Qt's log and the program goes on.
class Dispatcher : public QObject {
    Q_OBJECT
public:
    // The application's UI thread (the thread of the QCoreApplication).
    static Dispatcher& UIThread();

    bool CheckAccess() const;

    void Post(std::function<void()> action, DispatcherPriority priority = DispatcherPriority::Normal);

    // Runs the function on the UI thread and completes with its result or failure. The
    // function may itself return a QCoro::Task, which is then awaited there. Await it from a
    // thread with an event loop (the UI thread or a QThread); the caller resumes there.
    template <typename Function>
    auto InvokeAsync(Function function, DispatcherPriority priority = DispatcherPriority::Normal);

    // Runs the function on the UI thread and waits for it: at once when called there,
    // otherwise the calling background thread blocks until the UI thread has run it. Rethrows.
    // Never call it from a thread the UI thread itself is waiting for.
    template <typename Function>
    std::invoke_result_t<Function> Invoke(Function function, DispatcherPriority priority = DispatcherPriority::Normal);

    // Returns true when the handler took care of the failure.
    using UnhandledExceptionHandler = std::function<bool(std::exception_ptr)>;
    void SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);
    // The one road for failures that escape UI work (dispatched actions, event handlers,
    // commands started without being awaited).
    void ReportUnhandledException(std::exception_ptr error);

protected:
    bool event(QEvent* event) override;

private:
    Dispatcher();
    void ScheduleDrain();  // with mutex_ held
    void RunOne();

    std::mutex mutex_;
    std::map<int, std::deque<std::function<void()>>, std::greater<>> queues_;
    bool drainPending_ = false;
    std::mutex handlerMutex_;
    UnhandledExceptionHandler unhandled_;
};

// Starts a task of UI code (an event handler's or a command's) that nobody awaits; its
// failure counts as a failure of UI work and goes to the UI dispatcher's unhandled-exception
// handler.
void StartUiTask(QCoro::Task<> task);

namespace detail {
// What a dispatched function yields: its own result, or the result of the task it returns.
template <typename T>
struct Awaited {
    static constexpr bool IsTask = false;
    using Type = T;
};
template <typename T>
struct Awaited<QCoro::Task<T>> {
    static constexpr bool IsTask = true;
    using Type = T;
};
}  // namespace detail

template <typename Function>
auto Dispatcher::InvokeAsync(Function function, DispatcherPriority priority) {
    using Direct = std::invoke_result_t<Function>;
    using R = typename detail::Awaited<Direct>::Type;
    using Outcome = Tasks::Outcome<R>;

    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    Post(
        [promise, function = std::move(function)]() mutable {
            if constexpr (detail::Awaited<Direct>::IsTask) {
                // Await the task on the UI thread, then hand over its outcome.
                [](std::shared_ptr<QPromise<Outcome>> promise, Function function) -> QCoro::Task<> {
                    Outcome outcome;
                    try {
                        if constexpr (std::is_void_v<R>)
                            co_await function();
                        else
                            outcome.value.emplace(co_await function());
                    } catch (...) {
                        outcome.error = std::current_exception();
                    }
                    promise->addResult(std::move(outcome));
                    promise->finish();
                }(promise, std::move(function));
            } else {
                promise->addResult(Tasks::Capture(function));
                promise->finish();
            }
        },
        priority);

    return [](QFuture<Outcome> future) -> QCoro::Task<R> {
        Outcome outcome = co_await future;
        if constexpr (std::is_void_v<R>)
            outcome.Take();
        else
            co_return outcome.Take();
    }(std::move(future));
}

template <typename Function>
std::invoke_result_t<Function> Dispatcher::Invoke(Function function, DispatcherPriority priority) {
    using R = std::invoke_result_t<Function>;
    if (CheckAccess())
        return function();
    using Outcome = Tasks::Outcome<R>;
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    Post(
        [promise, &function] {
            promise->addResult(Tasks::Capture(function));
            promise->finish();
        },
        priority);
    future.waitForFinished();
    Outcome outcome = future.result();
    return outcome.Take();
}

}  // namespace TessalineQuillmere::UiKit
