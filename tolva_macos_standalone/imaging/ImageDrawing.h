#pragma once
// Redrawing photos upright (optionally mirrored and size-limited), the
// transforms of such redraws, a framed thumbnail with a drop shadow, an icon
// in a filled circle, and texts of the orientation types for log lines.
// Transforms are in bitmap coordinates with the origin at the bottom left.

#include "imaging/ImageOrientation.h"
#include "imaging/ImageProcessor.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QTransform>
#include <optional>
#include <utility>

namespace tolva {

struct OrientationTransform {
    QTransform transform;
    bool swap = false;
};

// The size an image of this orientation shows: its stored size with the
// sides exchanged for the sideways orientations.
QSizeF displaySize(const QSizeF& stored, ImageOrientation orientation);

// The redraw that turns an image of this orientation and (display) size
// upright.
OrientationTransform orientationTransform(ImageOrientation orientation, const QSizeF& size, bool mirror);
// The redraw from one of up/down/left/right to another; mirrored ones give
// the identity with a warning on standard output.
OrientationTransform transformForOrientation(ImageOrientation from, ImageOrientation to, const QSizeF& size);

// The bitmap drawn through transform into a new bitmap of its size (sides
// exchanged with swapSides); the given bitmap when it cannot be.
QImage redrawn(const QImage& bitmap, const QTransform& transform, bool swapSides);

// The image upright (orientation up), mirrored when asked and, with a
// longest side, first resized to fit it.
OrientedImage rotatedAndMirrored(const OrientedImage& image, bool mirror, std::optional<double> longestSide = {});

// The bitmap at the top left of a canvas s larger each way, with a shadow
// falling s/2 right and down and, when borderWidth > 0, a border line.
QImage withBorderAndShadow(const QImage& image, double shadow, double borderWidth);

// A circle of color, size circleSize, with the icon centred in it.
QImage filledCircle(const QImage& icon, const QColor& color, const QSizeF& circleSize,
                    std::optional<QSizeF> iconSize = {});

// 1 "portrait", 2 "portraitUpsideDown", 3 "landscapeRight",
// 4 "landscapeLeft", else "unknown".
QString interfaceOrientationDescription(int orientation);
// EXIF orientation 1...8 as "up", "upMirrored", ...; else "unknown".
QString exifOrientationDescription(int exifOrientation);

}  // namespace tolva
