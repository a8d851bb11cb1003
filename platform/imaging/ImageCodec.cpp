/*
 * Turns bitmaps into JPEG, PNG or HEIC bytes and back, and reads size, orientation and resolution
 * from encoded bytes. decodeImage() picks a decoder by the leading bytes, and the decoders compare
 * the header's size with the pixel limit before they decode. For JPEG, encodeJpeg() compresses
 * with libturbojpeg, splices in a hand-built EXIF segment and then patches the JFIF density.
 * Library handles sit in owning pointers, so the early returns release them.
 */
#include "platform/imaging/ImageCodec.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <algorithm>
#include <cstring>
#include <libheif/heif.h>
#include <turbojpeg.h>

namespace platform {

namespace {

struct TjDeleter {
    void operator()(void* h) const {
        if (h) tjDestroy(h);
    }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;

// Collects the file as libheif produces it. libheif hands back the last argument of
// heif_context_write() as self, and the data may arrive in several pieces, hence the append.
struct HeifWriter {
    QByteArray bytes;
    static heif_error write(heif_context*, const void* data, size_t size, void* self) {
        static_cast<HeifWriter*>(self)->bytes.append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    }
};

// An ISO media file has its box type at bytes 4 to 7 and the major brand at 8 to 11. Compatible
// brands further on are not looked at; such files go to Qt's reader.
bool isHeif(const QByteArray& b) {
    if (b.size() < 12 || b.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = b.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" || brand == "heis";
}


// Used for both writing and reading, so neither side passes on a value outside the EXIF range.
int sanitizedOrientation(long v) { return v >= 1 && v <= 8 ? int(v) : 1; }

bool isJpeg(const QByteArray& b) {
    return b.size() > 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF;
}

// Offset of the JFIF APP0 payload ("JFIF\0" ...) or -1.
qsizetype jfifOffset(const QByteArray& b) {
    // SOI (2 bytes), the APP0 marker (2), its length (2) and the 14-byte JFIF payload make 20.
    // This minimum lets callers read the density fields without further checks.
    if (!isJpeg(b) || b.size() < 20) return -1;
    if (uchar(b[2]) != 0xFF || uchar(b[3]) != 0xE0) return -1;
    // The length is given explicitly because the identifier includes its closing zero byte.
    if (b.mid(6, 5) != QByteArray("JFIF\0", 5)) return -1;
    return 6;
}

// Sets the JFIF density in place (units dots per inch).
void setJfifDensity(QByteArray& b, int dpi) {
    const qsizetype at = jfifOffset(b);
    if (at < 0) return;
    // 6 + 7 = 13 is the units byte; the big-endian X and Y densities follow at 14 and 16.
    char* p = b.data() + at + 7;  // after "JFIF\0" and the version
    p[0] = 1;
    qToBigEndian<quint16>(quint16(dpi), p + 1);
    qToBigEndian<quint16>(quint16(dpi), p + 3);
}

// Exiv2 throws when it does not recognise the data, so callers keep this call inside their try
// block. release() works with either smart pointer type that exiv2 versions return.
std::unique_ptr<Exiv2::Image> openExiv(const QByteArray& bytes) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), bytes.size());
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// The APP1 segment of an EXIF block (little-endian TIFF) whose first IFD holds
// the orientation, X/YResolution dpi/1 and ResolutionUnit inches.
QByteArray exifSegment(int orientation, int dpi) {
    // The entries start after a 2-byte count and are followed by a 4-byte offset of the next IFD:
    // 8 + 2 + 4 * 12 + 4 = 62. The two rationals of 8 bytes each follow, 78 bytes in all. The
    // next-IFD offset keeps its zero fill, which ends the chain.
    constexpr int ifdEntries = 4, ifdStart = 8, valuesStart = ifdStart + 2 + ifdEntries * 12 + 4;
    QByteArray tiff(valuesStart + 16, '\0');
    char* p = tiff.data();
    const auto u16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    const auto u32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    p[0] = 'I', p[1] = 'I';
    u16(2, 42);
    u32(4, ifdStart);
    u16(ifdStart, ifdEntries);
    enum : quint16 { shortType = 3, rationalType = 5 };
    // One 12-byte entry: tag, type, a count of 1 and the value field. A short fits in that field;
    // a rational does not, so its entry holds an offset from the start of the TIFF data.
    const auto entry = [&](int index, quint16 tag, quint16 type, quint32 value) {
        const int at = ifdStart + 2 + index * 12;
        u16(at, tag);
        u16(at + 2, type);
        u32(at + 4, 1);
        if (type == shortType) u16(at + 8, quint16(value));
        else u32(at + 8, value);
    };
    // TIFF wants entries in ascending tag order. A new one has to go in its place, with ifdEntries
    // raised to match.
    entry(0, 0x0112, shortType, quint32(orientation));
    entry(1, 0x011A, rationalType, valuesStart);
    entry(2, 0x011B, rationalType, valuesStart + 8);
    entry(3, 0x0128, shortType, 2);
    // Numerator and denominator: 144 dpi is written as 144 and 1 at offsets 62 and 70.
    for (int at : {valuesStart, valuesStart + 8}) u32(at, quint32(dpi)), u32(at + 4, 1);
    QByteArray segment("\xFF\xE1\0\0Exif\0\0", 10);
    segment += tiff;
    // JPEG lengths are big-endian, unlike the TIFF data inside, and leave out the 2-byte marker:
    // 88 bytes in all give 86.
    qToBigEndian<quint16>(quint16(segment.size() - 2), segment.data() + 2);
    return segment;
}

// The JPEG with the segment inserted after SOI and the JFIF APP0 when there is one.
QByteArray withSegment(const unsigned char* jpeg, size_t size, const QByteArray& segment) {
    // The EXIF segment has to come after APP0: jfifOffset() looks for JFIF only directly behind
    // SOI, so inserting earlier would turn setJfifDensity() into a no-op. The caller has made sure
    // that size is at least 4.
    size_t at = 2;
    // The length counts itself but not the marker, so APP0 ends at 4 + length, for example 4 + 16
    // = 20. The minimum keeps a wrong length from running past the data.
    if (size >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = std::min(size, 4 + ((size_t(jpeg[4]) << 8) | jpeg[5]));
    QByteArray out(qsizetype(size) + segment.size(), Qt::Uninitialized);
    std::memcpy(out.data(), jpeg, at);
    std::memcpy(out.data() + at, segment.constData(), size_t(segment.size()));
    std::memcpy(out.data() + at + segment.size(), jpeg + at, size - at);
    return out;
}

// The libturbojpeg pixel format of an opaque bitmap's own bytes.
std::optional<int> turboPixelFormat(QImage::Format format) {
    switch (format) {
    // RGB32 is a 32-bit word, so its byte order in memory depends on the machine, while the
    // formats below are defined byte by byte.
    case QImage::Format_RGB32: return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;
    case QImage::Format_RGBX8888: return TJPF_RGBX;
    case QImage::Format_RGB888: return TJPF_RGB;
    case QImage::Format_BGR888: return TJPF_BGR;
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<QByteArray> encodeJpeg(const QImage& image, const JpegOptions& options) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    TjHandle tj(tjInitCompress());
    if (!tj) return std::nullopt;
    // Opaque bitmaps are encoded from their own bytes; others are converted
    // first, which drops alpha, as JPEG has none.
    QImage src = image;
    // From quality 0.95 up, colour keeps full resolution; below that, 4:2:0 halves it in both
    // directions.
    int pixelFormat, subsampling = options.quality >= 0.95 ? TJSAMP_444 : TJSAMP_420;
    if (image.format() == QImage::Format_Grayscale8) {
        pixelFormat = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
    } else if (const auto own = turboPixelFormat(image.format())) {
        pixelFormat = *own;
    } else {
        src = image.convertToFormat(QImage::Format_RGBX8888);
        pixelFormat = TJPF_RGBX;
    }
    if (src.isNull()) return std::nullopt;
    // Maps 0.85 to 85. The lower bound is 1 because libturbojpeg accepts 1 to 100.
    const int quality = std::clamp(int(std::lround(options.quality * 100)), 1, 100);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The row stride is passed along because QImage pads rows to four bytes, which matters for the
    // 3-byte formats.
    const int rc = tjCompress2(tj.get(), src.constBits(), src.width(), int(src.bytesPerLine()), src.height(),
                               pixelFormat, &buffer, &size, subsampling, quality, TJFLAG_ACCURATEDCT);
    // libturbojpeg allocated the buffer, so tjFree() has to release it. Ownership is taken before
    // the result is checked, so a failed call does not leak.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
    if (rc != 0 || !buffer || size < 4) return std::nullopt;
    QByteArray jpeg = withSegment(buffer, size_t(size),
                                  exifSegment(sanitizedOrientation(options.exifOrientation.value_or(1)), options.dpi));
    // Patches the finished bytes in place after the splice, which left the JFIF header where it
    // was.
    setJfifDensity(jpeg, options.dpi);
    return jpeg;
}

std::optional<QByteArray> encodePng(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

bool canEncodeHeic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

std::optional<QByteArray> encodeHeic(const QImage& image, double quality, bool keepAlpha) {
    if (image.isNull() || !isAcceptableImageSize(image.width(), image.height())) return std::nullopt;
    // An opaque bitmap gets no alpha channel even when the caller asks to keep it.
    const bool alpha = keepAlpha && image.hasAlphaChannel();
    const QImage source = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    HeifContext ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok)
        return std::nullopt;
    // Declared after ctx and therefore destroyed before it: the encoder goes first, then the
    // context it came from.
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderOwner(encoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    // x265's own default speed: half the time of the plug-in's slower choice
    // for the same picture quality (an encoder without the setting keeps its own).
    heif_encoder_set_parameter_string(encoder, "preset", "medium");
    heif_image* img = nullptr;
    if (heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &img)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> imgOwner(img, heif_image_release);
    // For interleaved pixels the depth passed here covers the whole pixel: 4 * 8 = 32 or 3 * 8 =
    // 24.
    if (heif_image_add_plane(img, heif_channel_interleaved, source.width(), source.height(), alpha ? 32 : 24).code !=
        heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Pixel bytes of a row without padding. Rows are copied singly because the strides can differ:
    // 5 RGB pixels are 15 bytes, but QImage spaces such rows 16 apart.
    const size_t rowBytes = size_t(source.width()) * (alpha ? 4 : 3);
    for (int y = 0; y < source.height(); ++y) std::memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), rowBytes);
    if (heif_context_encode_image(ctx.get(), img, encoder, nullptr, nullptr).code != heif_error_Ok) return std::nullopt;
    HeifWriter writer;
    // The 1 is the version of libheif's writer interface, followed by its callback.
    heif_writer w{1, &HeifWriter::write};
    if (heif_context_write(ctx.get(), &w, &writer).code != heif_error_Ok || writer.bytes.isEmpty()) return std::nullopt;
    return writer.bytes;
}

// Unknown data, missing metadata and an exiv2 exception all lead to 1, so callers need no error
// path.
int readExifOrientation(const QByteArray& bytes) {
    try {
        auto image = openExiv(bytes);
        if (!image) return 1;
        image->readMetadata();
        const auto& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // A tag can be present without a value, and reading element 0 would then fail.
        if (it == exif.end() || it->count() == 0) return 1;
        #if EXIV2_TEST_VERSION(0, 28, 0)
        // exiv2 0.28 replaced toLong() with toInt64(), hence the two branches.
        return sanitizedOrientation(long(it->toInt64()));
#else
        return sanitizedOrientation(it->toLong());
#endif
    } catch (const std::exception&) {
        return 1;
    }
}

// Fills the fields from two independent places. The JFIF part is read first, outside the try
// block, so it survives when exiv2 throws.
Resolution readJpegResolution(const QByteArray& bytes) {
    Resolution r;
    if (const qsizetype at = jfifOffset(bytes); at >= 0) {
        const char* p = bytes.constData() + at + 7;
        r.jfifUnits = uchar(p[0]);
        r.jfifX = qFromBigEndian<quint16>(p + 1);
        r.jfifY = qFromBigEndian<quint16>(p + 3);
    }
    try {
        auto image = openExiv(bytes);
        if (!image) return r;
        image->readMetadata();
        const auto& exif = image->exifData();
        if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")); it != exif.end()) r.exifX = it->toFloat();
        if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution")); it != exif.end()) r.exifY = it->toFloat();
    } catch (const std::exception&) {
    }
    return r;
}

namespace {

std::optional<DecodedImage> decodeHeif(const QByteArray& bytes, qint64 maxPixels) {
    HeifContext ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    // libheif keeps pointing into bytes, which has to outlive the context. It does, since ctx is
    // local to this call.
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handleOwner(handle, heif_image_handle_release);
    const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
    // Nothing is scaled down on this path: a picture over the limit gives none, and this is known
    // before any pixel is decoded.
    if (!isAcceptableImageSize(w, h, maxPixels)) return std::nullopt;
    heif_image* img = nullptr;
    // Asking for interleaved RGBA gives four bytes a pixel whatever the file stores, matching the
    // row copy below.
    if (heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> imgOwner(img, heif_image_release);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    if (!data) return std::nullopt;
    QImage out(w, h, QImage::Format_RGBA8888);
    if (out.isNull()) return std::nullopt;
    for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), data + qsizetype(y) * stride, size_t(w) * 4);
    // libheif applies the stored rotation while decoding.
    return DecodedImage{out, 1, QSize(w, h)};
}

std::optional<DecodedImage> decodeJpeg(const QByteArray& bytes, qint64 maxPixels, QSize atLeast) {
    TjHandle tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    // Parses the header only, so the output size can be chosen before memory is set aside.
    if (tjDecompressHeader3(tj.get(), data, (unsigned long)bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
        return std::nullopt;
    if (w <= 0 || h <= 0) return std::nullopt;
    // The largest DCT scale whose result fits the limit; with atLeast, the
    // smallest one that still covers it.
    int count = 0;
    // The table belongs to libturbojpeg and must not be freed.
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    int sw = 0, sh = 0;
    double best = 0, smallestCovering = 0;
    int cw = 0, ch = 0;
    for (int i = 0; i < count; ++i) {
        // TJSCALED rounds up: 1001 pixels at 1/2 give 501. tjDecompress2() needs sizes that match
        // one of these scales.
        const int fw = TJSCALED(w, factors[i]), fh = TJSCALED(h, factors[i]);
        const double ratio = double(factors[i].num) / factors[i].denom;
        // The table also holds enlarging factors, which are skipped. For 20000 x 10000 and a limit
        // of 100 million, 3/4 gives 112.5 million and is refused, while 5/8 gives 78.1 million and
        // becomes the best.
        if (ratio > 1.0 || !isAcceptableImageSize(fw, fh, maxPixels)) continue;
        if (ratio > best) best = ratio, sw = fw, sh = fh;
        const bool covers = atLeast.width() > 0 && atLeast.height() > 0 && fw >= atLeast.width() && fh >= atLeast.height();
        // With 4000 x 3000 and atLeast 1000 x 700, 1/4 gives 1000 x 750 and covers it, but 1/8
        // gives 500 x 375 and does not, so 1/4 is taken.
        if (covers && (smallestCovering == 0 || ratio < smallestCovering)) smallestCovering = ratio, cw = fw, ch = fh;
    }
    // When no permitted scale covers atLeast, the largest one that fits stays in use.
    if (smallestCovering > 0) sw = cw, sh = ch;
    if (best == 0) return std::nullopt;
    QImage out(sw, sh, QImage::Format_RGBX8888);
    if (out.isNull()) return std::nullopt;
    if (tjDecompress2(tj.get(), data, (unsigned long)bytes.size(), out.bits(), sw, int(out.bytesPerLine()), sh,
                      TJPF_RGBX, TJFLAG_ACCURATEDCT) != 0)
        return std::nullopt;
    // The pixels are left as stored; the orientation goes along for the caller to apply, and the
    // size is the one before scaling.
    return DecodedImage{out, readExifOrientation(bytes), QSize(w, h)};
}

std::optional<DecodedImage> decodeOther(const QByteArray& bytes, qint64 maxPixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    QSize target = size;
    if (!isAcceptableImageSize(size.width(), size.height(), maxPixels)) {
        // Both sides shrink by the square root of the area ratio, which keeps the proportions:
        // 20000 x 10000 with a limit of 100 million gives k = 0.7071 and 14142 x 7071. The lower
        // bound of 1 saves the short side of a very thin picture.
        const double k = std::sqrt(double(maxPixels) / (double(size.width()) * size.height()));
        target = QSize(std::max(1, int(size.width() * k)), std::max(1, int(size.height() * k)));
        reader.setScaledSize(target);
    }
    // Our own limit is already applied; Qt's counts megabytes of the source.
    // It is one for the whole process: only ever raised, so that a small
    // picture leaves every other reader able to read larger ones.
    const qint64 mb = qint64(size.width()) * size.height() * 8 / (1024 * 1024) + 1;
    // Counts 8 bytes a pixel, enough for 16-bit channels, plus one to round up: 200 million pixels
    // give 1526. A limit of 0 means none in Qt and is left alone.
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < mb)
        QImageReader::setAllocationLimit(int(std::min<qint64>(mb, std::numeric_limits<int>::max())));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return DecodedImage{image, 1, size};
}

}  // namespace

// Reads no pixels. JPEG goes through libturbojpeg; other formats, HEIC included, are sized by Qt's
// reader and need a format plug-in that knows them.
std::optional<QSize> encodedImageSize(const QByteArray& bytes) {
    if (isJpeg(bytes)) {
        TjHandle tj(tjInitDecompress());
        int w = 0, h = 0, subsamp = 0, colorspace = 0;
        if (!tj || tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       (unsigned long)bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
            return std::nullopt;
        return QSize(w, h);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    return size;
}

std::optional<DecodedImage> decodeImage(const QByteArray& bytes, qint64 maxPixels, QSize atLeast) {
    if (bytes.isEmpty() || maxPixels <= 0) return std::nullopt;
    // The content decides, not a file name or declared type. Bytes that match neither signature
    // are left to Qt to recognise.
    if (isJpeg(bytes)) return decodeJpeg(bytes, maxPixels, atLeast);
    if (isHeif(bytes)) return decodeHeif(bytes, maxPixels);
    return decodeOther(bytes, maxPixels);
}

}  // namespace platform
