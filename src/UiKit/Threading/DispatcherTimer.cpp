/*
 * Turns QTimer timeouts into queued dispatcher actions that emit Tick, with tickQueued_ holding
 * back further timeouts until the queued action runs.
 */
#include "UiKit/Threading/DispatcherTimer.h"

#include <QPointer>

namespace TessalineQuillmere::UiKit {

DispatcherTimer::DispatcherTimer(DispatcherPriority priority, QObject* parent) : QObject(parent), priority_(priority) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (tickQueued_)
            return;
        tickQueued_ = true;
        Dispatcher::UIThread().Post(
            [self = QPointer<DispatcherTimer>(this)] {
                if (!self)
                    return;
                self->tickQueued_ = false;
                // Stop may have been called while this action waited in the queue.
                if (self->IsEnabled())
                    emit self->Tick();
            },
            priority_);
    });
}

}  // namespace TessalineQuillmere::UiKit
