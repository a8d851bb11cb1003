/*
 * Scales a numeric array to bytes and wraps them as an image. pixelBytes checks shape, bounds and
 * axes, then describes the walk through the array as a Layout of strides and counts; convert
 * follows that Layout for the element type at hand. renderedImage copies the bytes into a QImage,
 * and maskImage is the same path with one class selected. The checks must come before convert,
 * which reads the data without testing any index.
 */
#include "imaging/MultiArrayImage.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tolva {

using platform::ml::MultiArray;

namespace {

// Conversion messages go to standard output, not to the log.
void print(const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

uchar byteValue(double scaled)
{
    // Finite and within (-1, 256) after clamping; truncated.
    return uchar(std::clamp(scaled, 0.0, 255.0));
}

// Strides count array elements, not bytes. channelsRead is how many channels are copied,
// bytesPerPixel how far apart output pixels lie; they differ for three channels, which fill three
// of four bytes.
struct Layout {
    int width, height, rowStride, columnStride;
    int channelsRead, bytesPerPixel, channelStride, start;
};

// Goes through the array one channel at a time and writes each channel to its own byte of the
// interleaved pixels. The output must already hold width * height * bytesPerPixel bytes.
template <typename T>
void convert(const T* data, const Layout& l, T minValue, T maxValue, int selectedClass, QByteArray& out)
{
    auto* bytes = reinterpret_cast<uchar*>(out.data());
    for (int k = 0; k < l.channelsRead; ++k) {
        for (int y = 0; y < l.height; ++y) {
            for (int x = 0; x < l.width; ++x) {
                // With strides 12, 4 and 1 and start 0, channel 2, row 1, column 3 is element 24 +
                // 4 + 3 = 31. The terms are widened first so that large arrays do not overflow an
                // int.
                T value = data[ptrdiff_t(l.start) + ptrdiff_t(k) * l.channelStride + ptrdiff_t(y) * l.rowStride + ptrdiff_t(x) * l.columnStride];
                // Class 0 means no selection. Otherwise the element becomes 18 or 0 before
                // scaling, so with bounds 0 and 18 a match gives 18 * 255 / 18 = 255.
                if (selectedClass != 0) value = value == T(selectedClass) ? T(18) : T(0);
                uchar b;
                if constexpr (std::is_integral_v<T>) {
                    // Integer arithmetic, widened so that no bound overflows.
                    const int64_t scaled = (int64_t(value) - minValue) * 255 / (int64_t(maxValue) - minValue);
                    b = uchar(std::clamp<int64_t>(scaled, 0, 255));
                } else {
                    const double scaled = double(value - minValue) * 255.0 / double(maxValue - minValue);
                    // NaN and infinite results become 0, since converting them to a byte would be
                    // undefined. A finite 0.5 with bounds 0 and 1 scales to 127.5 and is cut to
                    // 127.
                    b = std::isfinite(scaled) ? byteValue(scaled) : 0;
                }
                bytes[(size_t(y) * l.width + x) * l.bytesPerPixel + k] = b;
            }
        }
    }
}

}  // namespace

std::optional<MultiArrayPixels> pixelBytes(const MultiArray& array, double minValue, double maxValue, std::optional<int> channel,
                                           std::optional<MultiArrayAxes> axes, int selectedClass)
{
    const auto& shape = array.shape();
    const int dims = int(shape.size());
    if (dims < 2) {
        print(QStringLiteral("Cannot convert MLMultiArray of shape ") + array.shapeText() + QStringLiteral(" to image"));
        return std::nullopt;
    }
    // Equal or falling bounds would divide by zero or flip the scale.
    if (!(maxValue > minValue) || !std::isfinite(minValue) || !std::isfinite(maxValue)) {
        print(QStringLiteral("Invalid bounds %1 and %2 for MLMultiArray").arg(minValue).arg(maxValue));
        return std::nullopt;
    }
    // By default two dimensions are read as height, width and three or more as channel, height,
    // width. The -1 is never used as an index, because the two-dimensional branch below leaves the
    // channel axis alone.
    MultiArrayAxes a = axes.value_or(dims == 2 ? MultiArrayAxes{-1, 0, 1} : MultiArrayAxes{0, 1, 2});
    if (axes) {
        // Only axes given by the caller need this test. For a two-dimensional array the channel
        // axis must be in range too, though it is not read afterwards.
        auto inRange = [&](int axis) { return axis >= 0 && axis < dims; };
        if (!inRange(a.channel) || !inRange(a.height) || !inRange(a.width)) {
            print(QStringLiteral("Invalid axes (%1, %2, %3) for shape %4").arg(a.channel).arg(a.height).arg(a.width).arg(array.shapeText()));
            return std::nullopt;
        }
    }
    const auto& strides = array.strides();
    Layout l{};
    l.height = shape[size_t(a.height)];
    l.width = shape[size_t(a.width)];
    l.rowStride = strides[size_t(a.height)];
    l.columnStride = strides[size_t(a.width)];
    if (dims == 2) {
        l.channelsRead = 1;
        l.bytesPerPixel = 1;
    } else {
        const int c = shape[size_t(a.channel)];
        l.channelStride = strides[size_t(a.channel)];
        if (channel) {
            if (*channel < 0 || *channel >= c) {
                print(QStringLiteral("Channel %1 out of range for channel dimension of %2").arg(*channel).arg(c));
                return std::nullopt;
            }
            l.channelsRead = 1;
            l.bytesPerPixel = 1;
            // Starting at the chosen channel lets convert treat it as its channel 0 and write
            // grey.
            l.start = *channel * l.channelStride;
        } else if (c == 3 || c == 4) {
            l.channelsRead = c;
            // Three channels still take four bytes per pixel, to fit the RGBA format used by
            // renderedImage.
            l.bytesPerPixel = 4;
        } else if (c == 1) {
            l.channelsRead = 1;
            l.bytesPerPixel = 1;
        } else {
            print(QStringLiteral("Expected channel dimension to have 1, 3, or 4 channels, got %1").arg(c));
            return std::nullopt;
        }
    }
    // Every element read must lie in the array; dimensions beyond the three
    // axes are read at index 0.
    const int64_t last = int64_t(l.start) + int64_t(l.channelsRead - 1) * l.channelStride + int64_t(l.height - 1) * l.rowStride
                         + int64_t(l.width - 1) * l.columnStride;
    // For 3 x 4 x 5 elements with strides 20, 5 and 1 the last one read is 40 + 15 + 4 = 59, which
    // fits an array of 60.
    if (l.width <= 0 || l.height <= 0 || last >= int64_t(array.count())) {
        print(QStringLiteral("Cannot convert MLMultiArray of shape ") + array.shapeText() + QStringLiteral(" to image"));
        return std::nullopt;
    }

    MultiArrayPixels pixels;
    pixels.width = l.width;
    pixels.height = l.height;
    pixels.channels = l.bytesPerPixel;
    // Filling with 255 makes three-channel pixels opaque, as convert never writes their fourth
    // byte.
    pixels.bytes = QByteArray(qsizetype(l.width) * l.height * l.bytesPerPixel, char(255));
    switch (array.dataType()) {
    case MultiArray::DataType::float64:
        convert<double>(array.data<double>(), l, minValue, maxValue, selectedClass, pixels.bytes);
        break;
    case MultiArray::DataType::float32:
        convert<float>(array.data<float>(), l, float(minValue), float(maxValue), selectedClass, pixels.bytes);
        break;
    case MultiArray::DataType::int32:
        convert<int32_t>(array.data<int32_t>(), l, int32_t(minValue), int32_t(maxValue), selectedClass, pixels.bytes);
        break;
    default:
        print(QStringLiteral("Cannot convert MLMultiArray of data type %1 to image").arg(int(array.dataType())));
        return std::nullopt;
    }
    return pixels;
}

std::optional<QImage> renderedImage(const MultiArray& array, double minValue, double maxValue, std::optional<int> channel,
                                    std::optional<MultiArrayAxes> axes, int selectedClass)
{
    const auto pixels = pixelBytes(array, minValue, maxValue, channel, axes, selectedClass);
    if (!pixels) return std::nullopt;
    const QImage::Format format = pixels->channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888_Premultiplied;
    QImage image(pixels->width, pixels->height, format);
    if (image.isNull()) return std::nullopt;
    const int rowBytes = pixels->width * pixels->channels;
    // Copied row by row because QImage pads its rows to a multiple of four bytes, while the source
    // rows are packed.
    for (int y = 0; y < pixels->height; ++y) std::memcpy(image.scanLine(y), pixels->bytes.constData() + qsizetype(y) * rowBytes, size_t(rowBytes));
    return image;
}

std::optional<QImage> maskImage(const MultiArray& array, double min, double max, int label)
{
    return renderedImage(array, min, max, std::nullopt, std::nullopt, label);
}

}  // namespace tolva
