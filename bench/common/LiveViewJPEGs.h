#pragma once
// Live-view benchmarks' pictures and their anchor: a painted JPEG per frame,
// and bare libturbojpeg decoding a list of JPEGs (seconds taken), run beside
// the program's own pass over the same pictures.
//
// The anchor is what any viewer does to show the same frames: read each
// header and tjDecompress2 the JPEG into one reused buffer in the pixel
// format the frames hand over (premultiplied ARGB32: BGRA in memory on
// little-endian machines), nothing more. Only a pass that decodes is set
// beside it; a pass that does not decode reports its frames per second alone.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "SmokeRun.h"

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
        const int format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRA : TJPF_ARGB;
        if (tjDecompress2(d, data, (unsigned long)jpeg.size(), pixels.data(), w, w * 4, h, format, 0) != 0) std::abort();
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(d);
    return t.nsecsElapsed() / 1e9;
}

struct FramesBesideTurbojpeg {
    double programSeconds = 0;
    int runs = 0;
};

// Each iteration: bare libturbojpeg over `jpegs` when the program decodes,
// then the program's pass (`programRun(frames)` gives its seconds and counts
// the frames it made), timed by the program's seconds alone. Sets fps and,
// when decoding, turbojpeg_fps and ratio_vs_turbojpeg.
template <class ProgramRun>
FramesBesideTurbojpeg runBesideTurbojpeg(benchmark::State& state, const std::vector<QByteArray>& jpegs, bool decode,
                                         ProgramRun programRun) {
    FramesBesideTurbojpeg out;
    double anchor = 0;
    int frames = 0;
    for (auto _ : state) {
        const double a = decode ? turbojpegDecodeRun(jpegs) : 0;
        const double p = programRun(frames);
        state.SetIterationTime(p);
        out.programSeconds += p;
        anchor += a;
        ++out.runs;
    }
    state.counters["fps"] = frames / out.programSeconds;
    if (!decode) return out;
    state.counters["turbojpeg_fps"] = double(jpegs.size()) * out.runs / anchor;
    state.counters["ratio_vs_turbojpeg"] = out.programSeconds / anchor;
    return out;
}

// Each payload made into a frame by `make(payload, decode)` (a frame pointer,
// decoding when the case's argument says so), beside the anchor; a missing
// frame, or a missing picture when decoding, aborts.
template <class Make>
void runPayloadFrames(benchmark::State& state, const std::vector<QByteArray>& payloads, const std::vector<QByteArray>& jpegs,
                      Make make) {
    const bool decode = state.range(0) != 0;
    runBesideTurbojpeg(state, jpegs, decode, [&](int& frames) {
        QElapsedTimer t;
        t.start();
        for (const QByteArray& payload : payloads) {
            const auto frame = make(payload, decode);
            if (!frame || (decode && frame->image().isNull())) std::abort();
            benchmark::DoNotOptimize(frame.get());
            ++frames;
        }
        return t.nsecsElapsed() / 1e9;
    });
}

// The cases decode=0 and decode=1, timed by the program's own seconds.
inline void decodeCases(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->ArgNames({"decode"})->Args({0})->Args({1})->Iterations(benchsmoke::size(10, 1))->Unit(benchmark::kMillisecond);
}

// A live-view benchmark's main: pictures are painted, so a GUI application.
inline int liveViewBenchMain(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchcommon
