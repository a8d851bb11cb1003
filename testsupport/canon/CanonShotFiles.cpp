/*
 * Generates picture and movie bytes in memory for use as camera files. The JPEG path splices a
 * hand-built EXIF segment into Qt's output, while HEIC and MP4 rely on the platform encoder and
 * the clip maker and return empty bytes on failure.
 */
#include "testsupport/canon/CanonShotFiles.h"

#include "platform/imaging/ImageCodec.h"
#include "testsupport/media/MediaClips.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

namespace testsupport {

QImage markedPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    p.fillRect(0, 0, size.width() / 2, size.height() / 2, markColor);
    return image;
}

QByteArray jpegWithOrientation(const QImage& picture, int exifOrientation, int quality) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    // Little-endian TIFF with one IFD entry: Orientation (0x0112), SHORT.
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "1201" "0300" "01000000") +
                            QByteArray(1, char(exifOrientation)) + QByteArray(1, '\0') + QByteArray(2, '\0') +
                            QByteArray(4, '\0');
    // The explicit 6 keeps both NULs, at which a plain C string would end.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written as
    // 00 22.
    const int length = int(payload.size()) + 2;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // The segment goes directly after the two-byte start-of-image marker.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QByteArray heicPicture(const QImage& picture) {
    if (!platform::canEncodeHeic()) return {};
    return platform::encodeHeic(picture, 0.8, false).value_or(QByteArray());
}

QByteArray mp4Movie(double fps, int frames, QSize size) {
    // The directory is deleted on return, so the movie is read into memory first.
    QTemporaryDir dir;
    if (!dir.isValid()) return {};
    const QString path = dir.filePath(QStringLiteral("movie.mp4"));
    ClipSpec spec;
    spec.fps = fps;
    spec.frames = frames;
    spec.size = size;
    if (!makeClip(path, spec)) return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace testsupport
