#pragma once
// Files a camera writes for a shot, generated: a JPEG with an EXIF
// orientation, and a picture whose top-left quarter is marked so that a test
// can tell how it was turned.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace testsupport {

// A picture of `size`, grey with its top-left quarter red.
QImage markedPicture(QSize size);
inline const QColor markColor{220, 20, 20};
// JPEG bytes of the picture with an EXIF block holding the orientation (1...8).
QByteArray jpegWithOrientation(const QImage& picture, int exifOrientation, int quality = 85);

}  // namespace testsupport
