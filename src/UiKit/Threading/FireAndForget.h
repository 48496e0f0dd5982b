#pragma once

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace TessalineQuillmere::UiKit {

// The one place where the failure of a task that nobody awaits is reported. Code that
// starts a task and drops it hands it to FireAndForget; when that task fails, its error goes
// to the handler the entry point installs (it logs "Task Unobserved"). Without a handler the
// error is written to Qt's log. Everything else about the task is unchanged: it runs on.
using UnobservedTaskExceptionHandler = std::function<void(std::exception_ptr)>;
void SetUnobservedTaskExceptionHandler(UnobservedTaskExceptionHandler handler);
void ReportUnobservedTaskException(std::exception_ptr error);

void FireAndForget(QCoro::Task<> task);

template <typename T>
void FireAndForget(QCoro::Task<T> task) {
    FireAndForget([](QCoro::Task<T> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(task)));
}

}  // namespace TessalineQuillmere::UiKit
