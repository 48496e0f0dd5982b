#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace TessalineQuillmere::Tasks {

// The one way work leaves the UI thread: run a function on Qt's global thread pool and
// await it from a coroutine. The coroutine resumes on its own thread (its event loop),
// and an exception thrown by the function is rethrown there unchanged.
template <typename Function>
auto RunAsync(Function function) -> QCoro::Task<std::invoke_result_t<Function>> {
    using Result = std::invoke_result_t<Function>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([function = std::move(function)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                function();
            else
                outcome.value.emplace(function());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

}  // namespace TessalineQuillmere::Tasks
