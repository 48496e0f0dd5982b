#pragma once

#include <functional>
#include <memory>

#include <QTimer>

#include "Tasks/Cancellation.h"

namespace tq::test {

// Cancels `source` once `condition` holds (polled on this thread's event loop), after
// `grace` so that the client can take in what it was sent. Stops with the returned timer.
inline std::unique_ptr<QTimer> CancelWhen(std::function<bool()> condition,
                                          TessalineQuillmere::Tasks::CancellationTokenSource source, int grace = 200) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [condition, source, grace, poll = timer.get()] {
        if (!condition())
            return;
        poll->stop();
        QTimer::singleShot(grace, [source] { source.Cancel(); });
    });
    timer->start(10);
    return timer;
}

}  // namespace tq::test
