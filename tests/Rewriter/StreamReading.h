#pragma once

#include <exception>
#include <functional>

#include <QFile>
#include <QStringList>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "Service/Logger.h"

namespace tq::test {

struct StreamOutcome {
    QStringList items;
    std::exception_ptr error;
};

// Reads a stream to its end on this thread's event loop; `onItem` sees each item as it
// arrives (to cancel or stop in the middle).
inline QCoro::Task<StreamOutcome> ReadStream(QCoro::AsyncGenerator<QString> stream,
                                             std::function<void(const QString&)> onItem = {}) {
    StreamOutcome outcome;
    try {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            outcome.items << *it;
            if (onItem)
                onItem(*it);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QString ReadLog() {
    QFile file(TessalineQuillmere::Service::Logger::FilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace tq::test
