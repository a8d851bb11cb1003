// Fujifilm live view: a stream of packets (u16 length, 16 header bytes, a
// JPEG) is cut as the streamer cuts it and each packet made into a frame
// (decoded or not) with its crop and AF area; beside a decoding pass, bare
// libturbojpeg decodes the same JPEGs in the same run. Frames per second and,
// when decoding, the ratio.

#include "TarnwellCore/Fuji/LiveView/FujiLiveViewFrame.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"
#include "testsupport/fuji/FujiLiveViewSender.h"

#include "../common/LiveViewJPEGs.h"
#include "../common/SmokeRun.h"

#include <QBuffer>
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace TarnwellCore;

struct Stream {
    std::vector<QByteArray> reads;  // one packet each, as the camera writes them
    std::vector<QByteArray> jpegs;
};

Stream makeStream(int width, int height, int frames) {
    Stream s;
    for (int i = 0; i < frames; ++i) {
        s.jpegs.push_back(benchcommon::makeLiveViewJPEG(width, height, i));
        s.reads.push_back(testsupport::FujiLiveViewSender::packet(s.jpegs.back()));
    }
    return s;
}

double programRun(const Stream& s, bool decode, int& framesMade) {
    QElapsedTimer t;
    t.start();
    QByteArray buffer;
    for (const QByteArray& read : s.reads) {
        buffer.append(read);
        const auto split = FujiLiveViewPackets::takeWholePackets(buffer);
        if (!split.newest) std::abort();
        auto frame = FujiLiveViewFrame::create(*split.newest, decode, FujiAFArea{3, 2, {}}, std::nullopt,
                                               FujiAFMaxAreas{7, 5}, 1);
        if (!frame) std::abort();
        benchmark::DoNotOptimize(frame.get());
        ++framesMade;
    }
    return t.nsecsElapsed() / 1e9;
}

void BM_FujiLiveViewFrames(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    const Stream stream = makeStream(640, 480, benchsmoke::size(120, 4));
    benchcommon::runBesideTurbojpeg(state, stream.jpegs, decode, [&](int& frames) { return programRun(stream, decode, frames); });
}
BENCHMARK(BM_FujiLiveViewFrames)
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
