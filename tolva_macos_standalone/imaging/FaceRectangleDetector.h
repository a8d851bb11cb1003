#pragma once
// Frontal faces of an upright photo, found with OpenCV's cascade classifier
// ("haarcascade_frontalface_default.xml" of opencv-data).

#include <QImage>
#include <QRectF>
#include <QString>
#include <vector>

namespace tolva {

// The cascade file the detector loads (once).
inline constexpr const char* faceCascadeFile = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Face rectangles in pixels from the top-left; empty when none is found or
// the cascade file is missing. Any thread.
std::vector<QRectF> detectFaceRectangles(const QImage& upright);

}  // namespace tolva
