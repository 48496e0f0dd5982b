#pragma once

#include <exception>
#include <ostream>
#include <utility>

#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/SplitSegment.h"
#include "Service/Api/Segmenter.h"

namespace TessalineQuillmere::Models {

inline void PrintTo(const SplitSegment& segment, std::ostream* os) {
    *os << "{\"" << segment.Text.toStdString() << "\", " << (segment.ContinuesLine ? "continues" : "opens")
        << (segment.IsBlank ? ", blank" : "") << '}';
}

}  // namespace TessalineQuillmere::Models

namespace tq::test {

using TessalineQuillmere::Service::Api::RawSegment;

// Records as a segmenter would answer them; the blank flag is given explicitly so that
// tests can also answer it wrongly.
inline RawSegment Opens(const QString& text, bool blank = false) { return {text, false, blank}; }
inline RawSegment Continues(const QString& text, bool blank = false) { return {text, true, blank}; }

// The error a task ends with, or null. QCoro::waitFor never returns from a task that throws,
// so the error is caught inside a coroutine of our own.
template <typename T>
std::exception_ptr ErrorOf(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto catcher = [&error](QCoro::Task<T> awaited) -> QCoro::Task<bool> {
        try {
            co_await std::move(awaited);
        } catch (...) {
            error = std::current_exception();
        }
        co_return true;
    };
    QCoro::waitFor(catcher(std::move(task)));
    return error;
}

}  // namespace tq::test
