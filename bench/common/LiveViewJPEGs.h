#pragma once
// Live-view benchmarks' pictures and their anchor: a painted JPEG per frame,
// and bare libturbojpeg decoding a list of JPEGs (seconds taken).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

namespace benchcommon {

inline QByteArray makeLiveViewJPEG(int width, int height, int i) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
    QPainter p(&image);
    p.fillRect(width / 4 + i % 50, height / 4, width / 3, height / 3, Qt::white);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

inline double turbojpegDecodeRun(const std::vector<QByteArray>& jpegs) {
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    std::vector<unsigned char> pixels;
    for (const QByteArray& jpeg : jpegs) {
        int w = 0, h = 0, sub = 0, space = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
        if (tjDecompressHeader3(d, data, (unsigned long)jpeg.size(), &w, &h, &sub, &space) != 0) std::abort();
        pixels.resize(size_t(w) * h * 4);
        if (tjDecompress2(d, data, (unsigned long)jpeg.size(), pixels.data(), w, w * 4, h, TJPF_BGRX, 0) != 0) std::abort();
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(d);
    return t.nsecsElapsed() / 1e9;
}

}  // namespace benchcommon
