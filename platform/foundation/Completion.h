#pragma once
// A completion block and the queue it runs on, travelling together. Calling it
// posts the block to its queue, never running it on the caller's stack; a
// completion without a queue runs on the main queue.

#include "platform/foundation/DispatchQueue.h"

#include <functional>
#include <tuple>
#include <utility>

namespace platform {

template <class... Args>
class Completion {
public:
    using Function = std::function<void(Args...)>;

    Completion() = default;
    Completion(DispatchQueuePtr queue, Function function)
        : queue_(std::move(queue)), function_(std::move(function)) {}
    // A completion that runs on the main queue.
    Completion(Function function)  // NOLINT(google-explicit-constructor)
        : function_(std::move(function)) {}
    template <class F>
        requires std::is_invocable_v<F, Args...> && (!std::is_same_v<std::decay_t<F>, Completion>) &&
                 (!std::is_same_v<std::decay_t<F>, Function>)
    Completion(F&& f)  // NOLINT(google-explicit-constructor)
        : function_(std::forward<F>(f)) {}

    explicit operator bool() const { return bool(function_); }
    const DispatchQueuePtr& queue() const { return queue_; }
    const Function& function() const { return function_; }

    // Posts the call to the completion's queue.
    void operator()(Args... args) const {
        if (!function_) return;
        auto queue = queue_ ? queue_ : DispatchQueue::main();
        queue->async([f = function_, tuple = std::make_tuple(std::move(args)...)]() mutable {
            std::apply(f, std::move(tuple));
        });
    }

    // Runs the block in place: for callers already on the completion's queue.
    void callHere(Args... args) const {
        if (function_) function_(std::move(args)...);
    }

private:
    DispatchQueuePtr queue_;
    Function function_;
};

}  // namespace platform
