/*
 * Converts in both directions between the orientation enum and EXIF numbers through one table, so
 * the two directions cannot disagree, and gives each orientation a text name.
 */
#include "imaging/ImageOrientation.h"

#include <array>

namespace tolva {

namespace {
// Indexed by image orientation.
constexpr std::array<int, 8> exifValues{1, 3, 8, 6, 2, 4, 5, 7};
constexpr std::array<const char*, 8> names{"up",         "down",         "left",         "right",
                                           "upMirrored", "downMirrored", "leftMirrored", "rightMirrored"};
}  // namespace

int exifOrientation(ImageOrientation orientation) {
    const int i = int(orientation);
    return i >= 0 && i < 8 ? exifValues[i] : 1;
}

ImageOrientation imageOrientation(int exif) {
    // The position of the value is the orientation: 6 sits at index 3, right. A value such as 0 or
    // 9 matches nothing.
    for (int i = 0; i < 8; ++i)
        if (exifValues[i] == exif) return ImageOrientation(i);
    return ImageOrientation::up;
}

QString orientationDescription(ImageOrientation orientation) {
    const int i = int(orientation);
    return i >= 0 && i < 8 ? QString::fromLatin1(names[i]) : QStringLiteral("unknown");
}

}  // namespace tolva
