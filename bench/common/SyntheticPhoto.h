/*
 * Paints a diagonal gradient, then 300 ellipses over it, then grain on each pixel, and returns the
 * picture JPEG-encoded; ellipses and grain draw from one generator in turn, so an added or moved
 * draw changes what follows.
 */
#pragma once
// A photo-like JPEG for benchmarks: gradients, shapes and grain, so the
// codec has work. The same seed gives the same bytes.
#include "platform/imaging/ImageCodec.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <random>

namespace benchphoto {

inline QByteArray makePhoto(QSize photoSize, int seed) {
    QImage img(photoSize, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, photoSize.width(), photoSize.height());
    g.setColorAt(0, QColor::fromHsv(seed * 70 % 360, 160, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 70 + 140) % 360, 200, 60));
    p.fillRect(img.rect(), g);
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        p.setBrush(QColor::fromHsv(int(rng() % 360), 180, 200));
        p.drawEllipse(QPointF(rng() % photoSize.width(), rng() % photoSize.height()), 40 + rng() % 300, 40 + rng() % 300);
    }
    // The painter is finished before the rows below are written directly.
    p.end();
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int n = int(rng() % 17) - 8;
            const QRgb c = row[x];
            // One n from -8 to 8 shifts all three channels; without the clamp, 250 + 8 = 258 would
            // wrap to 2.
            row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    platform::JpegOptions options;
    options.quality = 0.9;
    return *platform::encodeJpeg(img, options);
}

}  // namespace benchphoto
