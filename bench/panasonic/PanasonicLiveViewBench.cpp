// Panasonic live view: each datagram (header, extended header with AF
// rectangles and the exposure block, a 640 x 480 JPEG) made into a frame,
// decoded or not; beside it, bare libturbojpeg decodes the same JPEGs in the
// same run. Frames per second and the ratio.

#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include "../common/SmokeRun.h"

#include <QBuffer>
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <vector>

namespace {

using namespace TarnwellCore;

QByteArray makeJPEG(int width, int height, int i) {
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

struct Stream {
    std::vector<QByteArray> datagrams;
    std::vector<QByteArray> jpegs;
};

Stream makeStream(int width, int height, int frames) {
    Stream s;
    for (int i = 0; i < frames; ++i) {
        s.jpegs.push_back(makeJPEG(width, height, i));
        panasonicsim::LiveViewPacket packet;
        packet.jpeg = s.jpegs.back();
        packet.afRects = {QRect(100 + i % 50, 200, 300, 100), QRect(600, 600, 50, 50)};
        s.datagrams.push_back(panasonicsim::makeLiveViewPacket(packet));
    }
    return s;
}

double programRun(const Stream& s, bool decode, int& framesMade) {
    QElapsedTimer t;
    t.start();
    for (const QByteArray& datagram : s.datagrams) {
        const auto frame = PanasonicLiveViewFrame::create(datagram, decode);
        if (!frame || frame->afAreas().size() != 2) std::abort();
        benchmark::DoNotOptimize(frame.get());
        ++framesMade;
    }
    return t.nsecsElapsed() / 1e9;
}

double turbojpegRun(const Stream& s) {
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    std::vector<unsigned char> pixels;
    for (const QByteArray& jpeg : s.jpegs) {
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

void BM_PanasonicLiveViewFrames(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    const Stream stream = makeStream(640, 480, benchsmoke::size(120, 4));
    double program = 0, anchor = 0;
    int frames = 0, runs = 0;
    for (auto _ : state) {
        const double a = turbojpegRun(stream);
        const double p = programRun(stream, decode, frames);
        state.SetIterationTime(p);
        program += p;
        anchor += a;
        ++runs;
    }
    state.counters["fps"] = frames / program;
    state.counters["turbojpeg_fps"] = double(stream.jpegs.size()) * runs / anchor;
    state.counters["ratio_vs_turbojpeg"] = program / anchor;
}
BENCHMARK(BM_PanasonicLiveViewFrames)
    ->UseManualTime()
    ->ArgNames({"decode"})
    ->Args({0})
    ->Args({1})
    ->Iterations(benchsmoke::size(10, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
