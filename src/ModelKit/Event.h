#pragma once

#include <functional>
#include <map>
#include <mutex>

namespace TessalineQuillmere::ModelKit {

// A multicast event: handlers are raised on the raising thread, in subscription order.
// Subscribing and unsubscribing are safe from any thread, also during a raise.
template <typename Args>
class Event {
public:
    using Handler = std::function<void(const Args&)>;

    int Subscribe(Handler handler) {
        std::lock_guard guard(lock_);
        handlers_.emplace(++lastId_, std::move(handler));
        return lastId_;
    }

    void Unsubscribe(int id) {
        std::lock_guard guard(lock_);
        handlers_.erase(id);
    }

    void Raise(const Args& args) const {
        std::map<int, Handler> handlers;
        {
            std::lock_guard guard(lock_);
            handlers = handlers_;
        }
        for (const auto& [id, handler] : handlers)
            handler(args);
    }

private:
    mutable std::mutex lock_;
    std::map<int, Handler> handlers_;
    int lastId_ = 0;
};

}  // namespace TessalineQuillmere::ModelKit
