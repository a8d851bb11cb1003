#pragma once
// Encoding and decoding of bitmaps: JPEG through libturbojpeg, PNG through
// Qt, metadata (EXIF orientation, resolution) through exiv2. Failures give
// nothing, never partial bytes. Every size read from outside data is checked
// against the program's pixel limit before anything is allocated.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cmath>
#include <optional>

namespace platform {

// The most pixels one bitmap of the program may have (about 400 MB at four
// bytes a pixel). Larger sources are decoded scaled down.
inline constexpr qint64 maxImagePixels = 100'000'000;

// True when w and h are finite, positive and w*h is within maxPixels.
inline bool isAcceptableImageSize(double w, double h, qint64 maxPixels = maxImagePixels) {
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return false;
    return w * h <= double(maxPixels);
}

struct JpegOptions {
    double quality = 1.0;                 // 0...1
    std::optional<int> exifOrientation;  // 1...8; others are written as 1
    int dpi = 144;                        // JFIF density and EXIF X/YResolution
};

// JPEG bytes of the bitmap, or none (empty bitmap, encoder failure).
std::optional<QByteArray> encodeJpeg(const QImage& image, const JpegOptions& options = {});
// PNG bytes (with alpha when the bitmap has it), or none.
std::optional<QByteArray> encodePng(const QImage& image);
// Whether HEIC can be written here (an HEVC encoder is present).
bool canEncodeHeic();
// HEIC bytes (alpha kept when asked and present), quality 0...1, or none.
std::optional<QByteArray> encodeHeic(const QImage& image, double quality, bool keepAlpha);

struct DecodedImage {
    QImage bitmap;             // pixels as stored, not turned upright
    int exifOrientation = 1;   // 1...8
    QSize sourceSize;          // before any scaling
};

// Decodes JPEG (scaled by the largest DCT factor that fits), HEIC or any
// format Qt reads (PNG, ...). The result has at most maxPixels pixels, or none.
// With atLeast, a JPEG is decoded at the smallest DCT scale whose result
// still covers that size (stored orientation).
std::optional<DecodedImage> decodeImage(const QByteArray& bytes, qint64 maxPixels = maxImagePixels,
                                        QSize atLeast = {});
// The stored pixel size from the header alone; none when unreadable.
std::optional<QSize> encodedImageSize(const QByteArray& bytes);

// EXIF orientation of encoded bytes; 1 when absent or outside 1...8.
int readExifOrientation(const QByteArray& bytes);

struct Resolution {
    int jfifX = 0, jfifY = 0, jfifUnits = 0;  // from the JFIF header
    double exifX = 0, exifY = 0;              // from EXIF X/YResolution
};
// Resolution fields of JPEG bytes (zeros where absent).
Resolution readJpegResolution(const QByteArray& bytes);

}  // namespace platform
