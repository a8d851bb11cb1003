#pragma once
#include <atomic>

namespace tolva {

// Process-wide state of the gallery-service client that other services read.
struct GalleryServiceFlags {
    // Set once the client has finished its first sign-in and has itself poked
    // the action queue; from then on every online-state determination pokes it.
    inline static std::atomic<bool> didCallReachabilityChanged{false};
};

}  // namespace tolva
