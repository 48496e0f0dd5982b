#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

namespace TessalineQuillmere::Tasks {

// Thrown by work that stopped because its token was cancelled.
class OperationCanceledException : public std::runtime_error {
public:
    OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
};

namespace detail {
struct CancellationState;
}

// Unregisters its callback when destroyed (or when Dispose is called).
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, unsigned long long id);
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void Dispose();

private:
    std::weak_ptr<detail::CancellationState> state_;
    unsigned long long id_ = 0;
};

// A read-only view of a cancellation source; a default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    static CancellationToken None() { return {}; }

    bool IsCancellationRequested() const;
    bool CanBeCanceled() const { return state_ != nullptr; }
    // Tokens of the same source are equal (and every default token equals every other).
    bool operator==(const CancellationToken& other) const = default;
    void ThrowIfCancellationRequested() const;

    // Runs the callback once when cancellation is requested: on the cancelling thread, or
    // at once on this thread when the token is already cancelled.
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

// Shared handle to one cancellation state: copies cancel the same operation.
// Thread-safe; Cancel runs the registered callbacks outside its lock.
class CancellationTokenSource {
public:
    CancellationTokenSource();

    // A source that is cancelled when either token is, or when cancelled itself.
    static CancellationTokenSource CreateLinked(const CancellationToken& first,
                                                const CancellationToken& second = {});

    void Cancel() const;
    bool IsCancellationRequested() const;
    CancellationToken Token() const { return CancellationToken(state_); }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace TessalineQuillmere::Tasks
