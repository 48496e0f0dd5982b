#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QDeadlineTimer>
#include <QTest>
#include <qcoro/qcorotask.h>

namespace tq::test {

// QCoro::waitFor that also carries an exception out: QCoro 0.8's own waitFor never returns
// when the awaited task throws.
template <typename T>
T Await(QCoro::Task<T> task) {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    std::exception_ptr error;
    Stored value{};
    auto capture = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                T result = co_await std::move(task);  // a named local: g++ 12 and co_await in arguments
                value.emplace(std::move(result));
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(capture());
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// The error a task ends with, or null.
template <typename T>
std::exception_ptr ErrorOf(QCoro::Task<T> task) {
    try {
        Await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}

}  // namespace tq::test
