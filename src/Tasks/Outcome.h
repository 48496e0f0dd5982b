#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace TessalineQuillmere::Tasks {

// What a call ended with: its value, or the exception it threw. It carries a result from
// the thread that computed it to the one that awaits it, where an exception cannot travel
// by itself.
template <typename R>
struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;

    // The value, or the call's exception rethrown.
    R Take() {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*value);
    }
};

// Calls the function and keeps what it returned or threw.
template <typename Function>
Outcome<std::invoke_result_t<Function&>> Capture(Function& function) {
    using R = std::invoke_result_t<Function&>;
    Outcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>)
            function();
        else
            outcome.value.emplace(function());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

}  // namespace TessalineQuillmere::Tasks
