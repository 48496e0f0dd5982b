#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace tq::test {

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

#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace tq::test {

// QCoro::waitFor never returns when the task throws; this waits and rethrows instead.
template <typename T>
T Await(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> task, std::exception_ptr* error) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                *error = std::current_exception();
            }
        }(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor([](QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error) -> QCoro::Task<> {
            try {
                value->emplace(co_await std::move(task));
            } catch (...) {
                *error = std::current_exception();
            }
        }(std::move(task), &value, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

}  // namespace tq::test
