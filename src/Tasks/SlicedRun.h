#pragma once

#include <algorithm>
#include <exception>
#include <type_traits>
#include <vector>

#include <QThread>
#include <qcoro/qcorotask.h>

#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::Tasks {

// How many slices `work` units are worth cutting into: one per `grain` units, at most one
// per core, at least one.
inline qsizetype SliceCount(qsizetype work, qsizetype grain) {
    return std::clamp<qsizetype>(work / std::max<qsizetype>(grain, 1), 1, std::max(1, QThread::idealThreadCount()));
}

// Runs `slice(begin, end)` over [0, count) cut into `slices` even slices side by side on the
// thread pool and returns their results in order. Every slice is awaited before the first
// failure is passed on, so none outlives the call.
template <typename Function>
auto RunSlicedAsync(qsizetype count, qsizetype slices, Function slice)
    -> QCoro::Task<std::vector<std::invoke_result_t<Function&, qsizetype, qsizetype>>> {
    using Result = std::invoke_result_t<Function&, qsizetype, qsizetype>;
    slices = std::clamp<qsizetype>(slices, 1, std::max<qsizetype>(count, 1));
    std::vector<QCoro::Task<Result>> running;
    for (qsizetype k = 0; k < slices; ++k) {
        auto part = [slice, begin = count * k / slices, end = count * (k + 1) / slices]() mutable {
            return slice(begin, end);
        };
        running.push_back(RunAsync(std::move(part)));
    }
    std::vector<Result> results;
    results.reserve(std::size_t(slices));
    std::exception_ptr failure;
    for (auto& task : running) {
        try {
            Result result = co_await std::move(task);  // a named local: g++ 12 and co_await
            results.push_back(std::move(result));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return results;
}

}  // namespace TessalineQuillmere::Tasks
