#pragma once

namespace TarnwellCore {

// Keeps a property observer registered; invalidating or releasing it stops the observer.
class TWLCameraPropertyObservation {
public:
    virtual ~TWLCameraPropertyObservation() = default;
    virtual void invalidate() = 0;
};

}  // namespace TarnwellCore
