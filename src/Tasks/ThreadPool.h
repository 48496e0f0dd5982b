#pragma once

#include <type_traits>
#include <utility>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "Tasks/Outcome.h"

namespace TessalineQuillmere::Tasks {

// The one way work leaves the UI thread: run a function on Qt's global thread pool and
// await it from a coroutine. The coroutine resumes on its own thread (its event loop),
// and an exception thrown by the function is rethrown there unchanged.
template <typename Function>
auto RunAsync(Function function) -> QCoro::Task<std::invoke_result_t<Function>> {
    using Result = std::invoke_result_t<Function>;
    QFuture<Outcome<Result>> future =
        QtConcurrent::run([function = std::move(function)]() mutable { return Capture(function); });
    Outcome<Result> outcome = co_await future;
    if constexpr (std::is_void_v<Result>)
        outcome.Take();
    else
        co_return outcome.Take();
}

// Work nobody awaits, on the same pool: it reports through channels of its own, so it
// needs no event loop of the caller's (a caller's thread that ends before the work would
// otherwise keep the awaiting coroutine, never resumed, for good). `function` must not
// throw.
template <typename Function>
void RunDetached(Function function) {
    QThreadPool::globalInstance()->start(std::move(function));
}

}  // namespace TessalineQuillmere::Tasks
