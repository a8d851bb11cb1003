#pragma once
// What the preview screen calls in the dedicated-camera bridge, which is not
// built yet: preparing the camera for a capture type again before a
// reshoot. Logs and does nothing until the bridge fills it in. One set per
// context.

#include <QString>
#include <functional>

namespace tolva {

struct GuestPreviewSeams {
    static GuestPreviewSeams& shared();
    GuestPreviewSeams();

    // Prepares the dedicated camera for a capture type ("photo", ...).
    std::function<void(const QString& captureType)> prepForCaptureType;
};

}  // namespace tolva
