// Olympus live view: 1024 x 768 JPEGs cut into RTP datagrams (header
// extension with the camera's records on each frame's first packet), sent by
// the simulator's sender from the camera's loopback address to the streamer,
// which gathers, checks and builds the frames, decoded or not. Beside a
// decoding pass, bare libturbojpeg decodes the same JPEGs in the same run.
// Frames per second and, when decoding, the ratio; frames the socket lost are
// counted.

#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewStreamer.h"
#include "testsupport/olympus/OlympusRTPSender.h"

#include "../common/LiveViewJPEGs.h"
#include "../common/SmokeRun.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace TarnwellCore;
using namespace olympussim;

const QString cameraAddress = QStringLiteral("127.0.0.201");

struct Stream {
    std::vector<QList<QByteArray>> frames;  // datagrams per frame
    std::vector<QByteArray> jpegs;
};

Stream makeStream(int width, int height, int count) {
    Stream s;
    for (int i = 0; i < count; ++i) {
        s.jpegs.push_back(benchcommon::makeLiveViewJPEG(width, height, i));
        const QList<QByteArray> records{
            rtpRecord(3, be32(0x02)), rtpRecord(7, be16(0) + be16(80)),
            rtpRecord(8, be16(1) + be16(60) + be16(1) + be16(8000) + be16(1) + be16(125)),
            rtpRecord(9, be32(12) + be32(220) + be32(40)), rtpRecord(12, be32(400) + be32(0) + be32(0)),
            rtpRecord(17, be16(0) + be16(0))};
        s.frames.push_back(rtpFrame(s.jpegs.back(), uint32_t(1000 + i * 3000), uint16_t(i * 100), records));
    }
    return s;
}

class Counter : public TWLOlympusLiveViewStreamerDelegate {
public:
    bool streamerShouldProcessFrame(TWLOlympusLiveViewStreamer&) override { return true; }
    void streamerDidReceiveFrame(TWLOlympusLiveViewStreamer&, const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) override {
        benchmark::DoNotOptimize(frame.get());
        std::lock_guard lock(mutex);
        ++frames;
        changed.notify_all();
    }
    void streamerDidFailWithError(TWLOlympusLiveViewStreamer&, const platform::Error&) override { std::abort(); }
    // False when the count was not reached within the bound.
    bool waitFor(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(2), [&] { return frames >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
};

// One pass: frames sent one after another, each once the one before it has
// arrived (the stream runs one frame behind), then a last start packet.
double programRun(const Stream& s, bool decode, int& framesMade, int& framesLost) {
    auto counter = std::make_shared<Counter>();
    auto streamer = TWLOlympusLiveViewStreamer::create(decode, QHostAddress(cameraAddress));
    streamer->setDelegate(counter);
    if (!streamer->startListening()) std::abort();
    OlympusRTPSender sender(cameraAddress);
    if (!sender.ok()) std::abort();
    QElapsedTimer t;
    t.start();
    int expected = 0;
    for (const auto& frame : s.frames) {
        if (!sender.sendAll(frame, streamer->port())) std::abort();
        if (&frame != &s.frames.front() && !counter->waitFor(++expected)) ++framesLost, --expected;
    }
    sender.send(rtpDatagram(true, false, 1, 1, headerExtension({}), {}), streamer->port());
    if (!counter->waitFor(++expected)) ++framesLost;
    const double seconds = t.nsecsElapsed() / 1e9;
    streamer->stopListening();
    std::lock_guard lock(counter->mutex);
    framesMade += counter->frames;
    return seconds;
}

void BM_OlympusLiveViewFrames(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    const Stream stream = makeStream(1024, 768, benchsmoke::size(120, 4));
    int lost = 0;
    benchcommon::runBesideTurbojpeg(state, stream.jpegs, decode, [&](int& frames) { return programRun(stream, decode, frames, lost); });
    state.counters["frames_lost"] = lost;
}
BENCHMARK(BM_OlympusLiveViewFrames)
    ->UseManualTime()
    ->ArgNames({"decode"})
    ->Args({0})
    ->Args({1})
    ->Iterations(benchsmoke::size(5, 1))
    ->Unit(benchmark::kMillisecond);

// The frames built straight from their gathered packets, without the socket.
void BM_OlympusFrameBuild(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    const Stream stream = makeStream(1024, 768, benchsmoke::size(60, 4));
    std::vector<TWLOlympusRTPPacketCollection> collections;
    for (const auto& frame : stream.frames) {
        auto collection = TWLOlympusRTPPacketCollection::startedBy(*TWLOlympusRTPPacket::parse(frame.front()));
        for (qsizetype i = 1; i < frame.size(); ++i) collection->addPacket(*TWLOlympusRTPPacket::parse(frame[i]));
        collections.push_back(*collection);
    }
    benchcommon::runBesideTurbojpeg(state, stream.jpegs, decode, [&](int& frames) {
        QElapsedTimer t;
        t.start();
        for (const auto& collection : collections) {
            const auto frame = TWLOlympusLiveViewFrame::create(collection, decode);
            if (!frame) std::abort();
            benchmark::DoNotOptimize(frame.get());
            ++frames;
        }
        return t.nsecsElapsed() / 1e9;
    });
}
BENCHMARK(BM_OlympusFrameBuild)
    ->UseManualTime()
    ->ArgNames({"decode"})
    ->Args({0})
    ->Args({1})
    ->Iterations(benchsmoke::size(5, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
