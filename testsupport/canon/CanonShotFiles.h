#pragma once
// Files a camera writes for a shot, generated: a JPEG with an EXIF
// orientation, a picture whose top-left quarter is marked so that a test
// can tell how it was turned, a small HEIC and an MP4 movie.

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
// HEIC bytes of the picture (HEVC in HEIF); empty when this machine has no HEVC encoder.
QByteArray heicPicture(const QImage& picture);
// An H.264 movie in MP4 of `frames` frames at `fps`; empty when it cannot be written.
QByteArray mp4Movie(double fps, int frames, QSize size = QSize(160, 120));

}  // namespace testsupport
