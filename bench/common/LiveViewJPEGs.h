#pragma once
// Live-view benchmarks' pictures and their anchor: a painted JPEG per frame,
// and bare libturbojpeg decoding a list of JPEGs (seconds taken), run beside
// the program's own pass over the same pictures.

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

struct FramesBesideTurbojpeg {
    double programSeconds = 0;
    int runs = 0;
};

// Each iteration: bare libturbojpeg over `jpegs`, then the program's pass
// (`programRun(frames)` gives its seconds and counts the frames it made),
// timed by the program's seconds alone. Sets fps, turbojpeg_fps and
// ratio_vs_turbojpeg.
template <class ProgramRun>
FramesBesideTurbojpeg runBesideTurbojpeg(benchmark::State& state, const std::vector<QByteArray>& jpegs,
                                         ProgramRun programRun) {
    FramesBesideTurbojpeg out;
    double anchor = 0;
    int frames = 0;
    for (auto _ : state) {
        const double a = turbojpegDecodeRun(jpegs);
        const double p = programRun(frames);
        state.SetIterationTime(p);
        out.programSeconds += p;
        anchor += a;
        ++out.runs;
    }
    state.counters["fps"] = frames / out.programSeconds;
    state.counters["turbojpeg_fps"] = double(jpegs.size()) * out.runs / anchor;
    state.counters["ratio_vs_turbojpeg"] = out.programSeconds / anchor;
    return out;
}

}  // namespace benchcommon
