#pragma once
#include "support/ContextSlots.h"

#include <atomic>

namespace tolva {

// State of the gallery-service client that other services read, kept in the
// current context.
struct GalleryServiceFlags {
    // Set once the client has finished its first sign-in and has itself poked
    // the action queue; from then on every online-state determination pokes it.
    static std::atomic<bool>& didCallReachabilityChanged() { return contextSlot<Flags>().didCallReachabilityChanged; }

private:
    struct Flags {
        std::atomic<bool> didCallReachabilityChanged{false};
    };
};

}  // namespace tolva
