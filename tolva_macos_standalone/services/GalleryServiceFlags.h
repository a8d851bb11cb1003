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
    // Whether the gallery service's session addresses reach guests' phones:
    // false for a backend service that listens on loopback only, whose
    // addresses no phone can open. Then no QR code and no link is offered.
    static std::atomic<bool>& sessionLinksOffered() { return contextSlot<Flags>().sessionLinksOffered; }

private:
    struct Flags {
        std::atomic<bool> didCallReachabilityChanged{false};
        std::atomic<bool> sessionLinksOffered{true};
    };
};

}  // namespace tolva
