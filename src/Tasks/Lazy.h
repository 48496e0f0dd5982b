#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace TessalineQuillmere::Tasks {

// A single instance made on first use, safe for concurrent readers. The factory runs at
// most once: a factory that throws leaves its failure in the slot, and every read rethrows
// that same failure rather than trying again. Instances live until the process ends.
template <typename T>
class Lazy {
public:
    explicit Lazy(std::function<T*()> factory) : factory_(std::move(factory)) {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    T& Value() {
        if (T* ready = instance_.load(std::memory_order_acquire))
            return *ready;
        std::lock_guard guard(lock_);
        if (T* ready = instance_.load(std::memory_order_relaxed))
            return *ready;
        if (failure_)
            std::rethrow_exception(failure_);
        try {
            T* made = factory_();
            factory_ = nullptr;
            instance_.store(made, std::memory_order_release);
            return *made;
        } catch (...) {
            failure_ = std::current_exception();
            factory_ = nullptr;
            throw;
        }
    }

    bool IsValueCreated() const { return instance_.load(std::memory_order_acquire) != nullptr; }

private:
    std::function<T*()> factory_;
    std::atomic<T*> instance_{nullptr};
    std::mutex lock_;
    std::exception_ptr failure_;
};

}  // namespace TessalineQuillmere::Tasks
