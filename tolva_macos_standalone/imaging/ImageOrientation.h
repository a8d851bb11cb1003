#pragma once
// The image orientation of a photo and its EXIF numbering.

#include <QString>

namespace tolva {

enum class ImageOrientation { up = 0, down, left, right, upMirrored, downMirrored, leftMirrored, rightMirrored };

// EXIF value: up 1, down 3, left 8, right 6, upMirrored 2, downMirrored 4,
// leftMirrored 5, rightMirrored 7; any other value 1.
int exifOrientation(ImageOrientation orientation);
// The image orientation of an EXIF value; values outside 1...8 count as 1.
ImageOrientation imageOrientation(int exifOrientation);
// "up", "down", ...; "unknown" for any other value.
QString orientationDescription(ImageOrientation orientation);

}  // namespace tolva
