#pragma once
// A model's multi-array turned into 8-bit pixels: one channel as grey, three
// or four as RGBA, or one class as a black-and-white mask.
#include "platform/ml/MultiArray.h"

#include <QByteArray>
#include <QImage>
#include <optional>

namespace tolva {

struct MultiArrayAxes {
    int channel;
    int height;
    int width;
};

struct MultiArrayPixels {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    int channels = 0;  // bytes per pixel: 1 or 4
};

// Values scaled from minValue..maxValue to 0..255; with selectedClass other
// than 0, elements equal to it count as 18 and all others as 0. Refusals
// (shape, axes, channels, data type, bounds that do not rise) are printed and
// give none.
std::optional<MultiArrayPixels> pixelBytes(const platform::ml::MultiArray& array, double minValue, double maxValue,
                                           std::optional<int> channel = {}, std::optional<MultiArrayAxes> axes = {},
                                           int selectedClass = 0);

// The same as a grey (one channel) or premultiplied RGBA (four) image.
std::optional<QImage> renderedImage(const platform::ml::MultiArray& array, double minValue, double maxValue,
                                    std::optional<int> channel = {}, std::optional<MultiArrayAxes> axes = {},
                                    int selectedClass = 0);

// The mask of one class: 255 on it, 0 elsewhere (with bounds 0 and 18).
std::optional<QImage> maskImage(const platform::ml::MultiArray& array, double min, double max, int label);

}  // namespace tolva
