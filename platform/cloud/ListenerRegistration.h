#pragma once
#include <functional>
#include <memory>

namespace platform::cloud {

// Handle of a snapshot listener. Once remove() returns, the listener is
// called no more (also when remove() runs on another thread). Dropping the
// handle does not remove the listener.
class ListenerRegistration {
public:
    struct State;
    explicit ListenerRegistration(std::shared_ptr<State> state);
    ~ListenerRegistration();
    void remove();

    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::cloud
