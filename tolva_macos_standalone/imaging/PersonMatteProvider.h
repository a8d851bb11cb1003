#pragma once
// Person segmentation as image processing asks for it: the matte of an
// upright image (one channel, Format_Grayscale8, 255 on the person, the
// image's size), or none when no person is found. Filled by the owner of
// the segmentation model; empty until then, and photos take the plain path.

#include <QImage>
#include <functional>
#include <optional>

namespace tolva {

enum class PersonSegmentationQuality { accurate = 0, balanced = 1, fast = 2 };

using PersonMatteProvider =
    std::function<std::optional<QImage>(const QImage& image, PersonSegmentationQuality quality)>;

// Any thread; an empty provider removes segmentation.
void setPersonMatteProvider(PersonMatteProvider provider);
PersonMatteProvider personMatteProvider();

}  // namespace tolva
