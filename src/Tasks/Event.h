#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace TessalineQuillmere::Tasks {

// A plain multicast callback list, for events that are not Qt signals (a view model already
// derives QObject once; the model kit has no QObject at all). Handlers may be added and removed
// from any thread; Raise calls a snapshot of them on the raising thread, outside the lock.
template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using HandlerId = unsigned long long;

    HandlerId Add(Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
    }

    void Remove(HandlerId id) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
    }

    bool HasHandlers() const {
        std::lock_guard lock(mutex_);
        return !handlers_.empty();
    }

    void Raise(Args... args) const {
        std::vector<std::pair<HandlerId, Handler>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = handlers_;
        }
        for (const auto& entry : snapshot)
            entry.second(args...);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<HandlerId, Handler>> handlers_;
    HandlerId lastId_ = 0;
};

}  // namespace TessalineQuillmere::Tasks
