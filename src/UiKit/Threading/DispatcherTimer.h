#pragma once

#include <chrono>

#include <QObject>
#include <QTimer>

#include "UiKit/Threading/Dispatcher.h"

namespace TessalineQuillmere::UiKit {

// A repeating timer of the UI thread whose Tick runs as dispatcher work of its priority:
// a background timer ticks only after the normal work queued before it. At most one tick is
// queued at a time, so a slow handler never piles ticks up.
class DispatcherTimer : public QObject {
    Q_OBJECT
public:
    explicit DispatcherTimer(DispatcherPriority priority = DispatcherPriority::Normal, QObject* parent = nullptr);

    std::chrono::milliseconds Interval() const { return std::chrono::milliseconds(timer_.interval()); }
    void SetInterval(std::chrono::milliseconds interval) { timer_.setInterval(interval); }
    DispatcherPriority Priority() const { return priority_; }

    void Start() { timer_.start(); }
    void Stop() { timer_.stop(); }
    bool IsEnabled() const { return timer_.isActive(); }

signals:
    void Tick();

private:
    QTimer timer_;
    DispatcherPriority priority_;
    bool tickQueued_ = false;
};

}  // namespace TessalineQuillmere::UiKit
