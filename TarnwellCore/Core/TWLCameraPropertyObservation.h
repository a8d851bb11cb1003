#pragma once

namespace TarnwellCore {

// Keeps a property observer registered; invalidating or releasing it stops the observer.
//
// Observers in this library: a camera's and a transfer's changing values go
// through platform::Observable (keys); a property's value changes go to the
// observers registered with TWLCameraProperty::addObserver, told in the order
// they were registered; broadcasts to whoever listens (Wi-Fi reachability) go
// through platform::NotificationCenter; log lines go to TWLLog's observers,
// also in registration order.
class TWLCameraPropertyObservation {
public:
    virtual ~TWLCameraPropertyObservation() = default;
    virtual void invalidate() = 0;
};

}  // namespace TarnwellCore
