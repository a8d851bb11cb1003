#pragma once
// The program's person segmentation and beauty retouch in the forms the still
// pipeline and the live-view scene path take them.
#include <QImage>
#include <QRectF>
#include <optional>
#include <vector>

namespace tolva {

// The matte of an upright image: Format_Grayscale8 at the image's size, 255 on
// the person; none when no person is found or no model is installed (the
// model is loaded once, on first use).
std::optional<QImage> segmentedPersonMatte(const QImage& image);

// The beauty filter on a photo, with face rectangles in pixels from the top
// left and the filter's option bits: a new filter per photo, as the pipeline
// uses it.
std::optional<QImage> glamRetouch(const QImage& photo, quint32 options, const std::vector<QRectF>& faces, float intensity);

}  // namespace tolva
