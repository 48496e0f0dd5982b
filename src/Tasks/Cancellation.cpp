/*
 * Carries a cancel request from a source to its tokens and to the callbacks registered on them.
 * Source, tokens and registrations meet in one mutex-guarded state, which registrations hold only
 * weakly. The first cancel sets the flag for good and runs the stored callbacks; a later
 * registration runs its callback at once.
 */
#include "Tasks/Cancellation.h"

#include <map>
#include <mutex>
#include <vector>

namespace TessalineQuillmere::Tasks {
namespace detail {

struct CancellationState {
    std::mutex lock;
    bool cancelled = false;
    // Starts at 1 because id 0 marks a registration that holds nothing.
    unsigned long long nextId = 1;
    std::map<unsigned long long, std::function<void()>> callbacks;
    std::vector<CancellationRegistration> parents;  // links of a linked source

    void Cancel() {
        std::map<unsigned long long, std::function<void()>> toRun;
        {
            std::lock_guard guard(lock);
            if (cancelled)
                return;
            cancelled = true;
            toRun.swap(callbacks);
        }
        // Runs without the lock, so a callback may query, register or dispose on this same state
        // without deadlock. The map is ordered by id, so callbacks 1 and 2 run in the order they
        // were registered.
        for (auto& [id, callback] : toRun)
            callback();
    }
};

}  // namespace detail

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state,
                                                   unsigned long long id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    // Without this test, a self-move would dispose the registration it is meant to keep.
    if (this != &other) {
        Dispose();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { Dispose(); }

void CancellationRegistration::Dispose() {
    if (id_ == 0)
        return;
    if (auto state = state_.lock()) {
        std::lock_guard guard(state->lock);
        // Finds nothing once Cancel has taken the callbacks, so disposing then neither stops nor
        // waits for them.
        state->callbacks.erase(id_);
    }
    id_ = 0;
    state_.reset();
}

bool CancellationToken::IsCancellationRequested() const {
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested())
        throw OperationCanceledException();
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    // A token without state can never be cancelled, so the callback is dropped unrun.
    if (!state_)
        return {};
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled) {
            const auto id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    callback();
    return {};
}

CancellationTokenSource::CancellationTokenSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationTokenSource CancellationTokenSource::CreateLinked(const CancellationToken& first,
                                                              const CancellationToken& second) {
    CancellationTokenSource linked;
    // Weak, so that a long-lived parent's callback does not keep the linked state alive.
    std::weak_ptr<detail::CancellationState> weak = linked.state_;
    auto cancelLinked = [weak] {
        if (auto state = weak.lock())
            state->Cancel();
    };
    auto a = first.Register(cancelLinked);
    auto b = second.Register(cancelLinked);
    // Locked only after both registrations: an already cancelled parent runs cancelLinked inside
    // Register, and that takes this same non-recursive mutex.
    std::lock_guard guard(linked.state_->lock);
    linked.state_->parents.push_back(std::move(a));
    linked.state_->parents.push_back(std::move(b));
    return linked;
}

void CancellationTokenSource::Cancel() const { state_->Cancel(); }

bool CancellationTokenSource::IsCancellationRequested() const { return Token().IsCancellationRequested(); }

}  // namespace TessalineQuillmere::Tasks
