#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>

#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::ModelKit {

template <typename T>
class ChannelReader;

// An unbounded queue between threads: writers never wait, one reader awaits items on its
// own thread. A waiting reader is resumed through its thread's event loop, never inline
// on a writer's thread.
template <typename T>
class AsyncChannel {
public:
    void Write(T item) {
        std::lock_guard guard(lock_);
        if (completed_)
            return;
        items_.push_back(std::move(item));
        WakeLocked();
    }

    // No more items; the reader ends once it has read the ones already written.
    void Complete() {
        std::lock_guard guard(lock_);
        completed_ = true;
        WakeLocked();
    }

private:
    friend class ChannelReader<T>;

    void WakeLocked() {
        if (!waiter_)
            return;
        QMetaObject::invokeMethod(waiterContext_, [handle = waiter_] { handle.resume(); }, Qt::QueuedConnection);
        waiter_ = nullptr;
    }

    void Wake() {
        std::lock_guard guard(lock_);
        WakeLocked();
    }

    std::mutex lock_;
    std::deque<T> items_;
    bool completed_ = false;
    std::coroutine_handle<> waiter_;
    QObject* waiterContext_ = nullptr;
};

// The reading end, made and used on one thread that runs an event loop.
template <typename T>
class ChannelReader {
public:
    explicit ChannelReader(std::shared_ptr<AsyncChannel<T>> channel) : channel_(std::move(channel)) {}

    ~ChannelReader() {
        // After this no writer can post to the context object that dies with us.
        std::lock_guard guard(channel_->lock_);
        if (channel_->waiterContext_ == &context_) {
            channel_->waiter_ = nullptr;
            channel_->waiterContext_ = nullptr;
        }
    }

    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    // The next item; none when the channel is completed and drained. Throws
    // Tasks::OperationCanceledException when `token` is cancelled and no item is left
    // to hand out (items already written are still read first).
    auto ReadAsync(Tasks::CancellationToken token) {
        struct Awaiter {
            ChannelReader& reader;
            Tasks::CancellationToken token;
            Tasks::CancellationRegistration registration;

            bool await_ready() {
                std::lock_guard guard(reader.channel_->lock_);
                return Settled();
            }

            bool await_suspend(std::coroutine_handle<> handle) {
                AsyncChannel<T>& channel = *reader.channel_;
                {
                    std::lock_guard guard(channel.lock_);
                    if (Settled())
                        return false;
                    channel.waiter_ = handle;
                    channel.waiterContext_ = &reader.context_;
                }
                // Outside the lock: an already cancelled token runs the callback at once.
                registration = token.Register([channel = reader.channel_] { channel->Wake(); });
                return true;
            }

            std::optional<T> await_resume() {
                registration.Dispose();
                AsyncChannel<T>& channel = *reader.channel_;
                std::lock_guard guard(channel.lock_);
                if (!channel.items_.empty()) {
                    T item = std::move(channel.items_.front());
                    channel.items_.pop_front();
                    return item;
                }
                if (token.IsCancellationRequested())
                    throw Tasks::OperationCanceledException();
                return std::nullopt;
            }

            bool Settled() const {
                const AsyncChannel<T>& channel = *reader.channel_;
                return !channel.items_.empty() || channel.completed_ || token.IsCancellationRequested();
            }
        };
        return Awaiter{*this, std::move(token), {}};
    }

private:
    std::shared_ptr<AsyncChannel<T>> channel_;
    QObject context_;  // lives on the reader's thread; resumptions are posted to it
};

}  // namespace TessalineQuillmere::ModelKit
