// Sony HTTP live view: a stream of frame-information and image packets is
// cut by the packet reader and each image made into a frame (decoded or
// not), as the stream reader does; beside it, bare libturbojpeg decodes the
// same JPEGs. Frames per second and MB/s of stream, and the ratio.

#include "TarnwellCore/Sony/TWLSonyLiveViewFrame.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewPacketReader.h"
#include "testsupport/sonyhttp/SonyLiveViewPackets.h"

#include "../common/LiveViewJPEGs.h"
#include "../common/SmokeRun.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace TarnwellCore;
namespace sim = testsupport::sonyhttp;

struct Stream {
    std::vector<QByteArray> arrivals;  // one packet each, as the camera writes them
    std::vector<QByteArray> jpegs;
    qint64 bytes = 0;
};

Stream makeStream(int width, int height, int frames) {
    Stream s;
    for (int i = 0; i < frames; ++i) {
        const QByteArray jpeg = sim::makeJPEG(width, height, QColor::fromHsv((i * 37) % 360, 160, 200), 80);
        s.jpegs.push_back(jpeg);
        if (i % 4 == 0) s.arrivals.push_back(sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}, {1000, 1000, 2000, 2000, 1}}, uint16_t(i)));
        s.arrivals.push_back(sim::imagePacket(jpeg, uint16_t(i), 4));
    }
    for (const QByteArray& a : s.arrivals) s.bytes += a.size();
    return s;
}

// The stream reader's work for every arrival: cut one packet, keep the focus
// areas, make a frame of each image.
double programRun(const Stream& s, bool decode, int& framesMade) {
    QElapsedTimer t;
    t.start();
    TWLSonyLiveViewPacketReader reader;
    QList<TWLSonyLiveViewAFArea> areas;
    for (const QByteArray& arrival : s.arrivals) {
        reader.append(arrival);
        const auto packet = reader.next();
        if (!packet) continue;
        if (packet->type == 2) {
            areas = TWLSonyLiveViewPacketReader::afAreasOf(*packet).value_or(QList<TWLSonyLiveViewAFArea>());
            continue;
        }
        auto frame = TWLSonyLiveViewFrame::create(packet->payload, decode, areas);
        if (!frame) std::abort();
        benchmark::DoNotOptimize(frame.get());
        ++framesMade;
    }
    return t.nsecsElapsed() / 1e9;
}

void BM_SonyLiveViewFrames(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = width == 640 ? 480 : 680;
    const bool decode = state.range(1) != 0;
    const Stream stream = makeStream(width, height, benchsmoke::size(120, 4));
    const auto run = benchcommon::runBesideTurbojpeg(
        state, stream.jpegs, decode, [&](int& frames) { return programRun(stream, decode, frames); });
    state.counters["MB_per_s"] = double(stream.bytes) * run.runs / run.programSeconds / 1e6;
}
BENCHMARK(BM_SonyLiveViewFrames)
    ->UseManualTime()
    ->ArgNames({"width", "decode"})
    ->Args({640, 0})
    ->Args({640, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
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
