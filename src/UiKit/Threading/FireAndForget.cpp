/*
 * Watches tasks that nobody awaits and passes an exception that escapes one to a replaceable
 * handler, or to Qt's log when none is set. The handler is shared by all threads under
 * handlerMutex.
 */
#include "UiKit/Threading/FireAndForget.h"

#include <mutex>

#include <QtGlobal>

namespace TessalineQuillmere::UiKit {

namespace {
std::mutex handlerMutex;
UnobservedTaskExceptionHandler& Handler() {
    static UnobservedTaskExceptionHandler handler;
    return handler;
}
}  // namespace

void SetUnobservedTaskExceptionHandler(UnobservedTaskExceptionHandler handler) {
    std::lock_guard lock(handlerMutex);
    Handler() = std::move(handler);
}

void ReportUnobservedTaskException(std::exception_ptr error) {
    UnobservedTaskExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        // Copied so that the call below runs without the lock; a handler that installs another
        // handler would otherwise deadlock on this non-recursive mutex.
        handler = Handler();
    }
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Unobserved task exception: %s", e.what());
    } catch (...) {
        qWarning("Unobserved task exception of unknown type");
    }
}

void FireAndForget(QCoro::Task<> task) {
    // QCoro keeps a dropped coroutine running until it finishes, so the watcher below lives
    // exactly as long as the task.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            // Awaiting rethrows the task's exception here, the last point where it can be caught.
            co_await std::move(task);
        } catch (...) {
            ReportUnobservedTaskException(std::current_exception());
        }
    }(std::move(task));
}

}  // namespace TessalineQuillmere::UiKit
