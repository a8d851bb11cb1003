// Panasonic live view: each datagram (header, extended header with AF
// rectangles and the exposure block, a 640 x 480 JPEG) made into a frame,
// decoded or not; beside a decoding pass, bare libturbojpeg decodes the same
// JPEGs in the same run. Frames per second and, when decoding, the ratio.

#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include "../common/LiveViewJPEGs.h"
#include "../common/SmokeRun.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace TarnwellCore;

struct Stream {
    std::vector<QByteArray> datagrams;
    std::vector<QByteArray> jpegs;
};

Stream makeStream(int width, int height, int frames) {
    Stream s;
    for (int i = 0; i < frames; ++i) {
        s.jpegs.push_back(benchcommon::makeLiveViewJPEG(width, height, i));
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

void BM_PanasonicLiveViewFrames(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    const Stream stream = makeStream(640, 480, benchsmoke::size(120, 4));
    benchcommon::runBesideTurbojpeg(state, stream.jpegs, decode, [&](int& frames) { return programRun(stream, decode, frames); });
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
