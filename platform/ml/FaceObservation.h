#pragma once
// A detected face: its box normalised to 0..1 of the image with the origin at
// the bottom left, and its yaw in radians when the detector gives one.
#include <QRectF>
#include <optional>

namespace platform::ml {

struct FaceObservation {
    QRectF boundingBox;
    std::optional<double> yaw;
};

}  // namespace platform::ml
