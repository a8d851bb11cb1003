// Canon EOS live view: each payload (the JPEG record with the records that
// come beside it: aspect, zoom, AF frame, histograms, visible area) made into
// a frame, decoded or not, at 960 x 640; beside a decoding pass, bare
// libturbojpeg decodes the same JPEGs in the same run. Frames per second and,
// when decoding, the ratio.

#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewFrame.h"
#include "testsupport/canon/CanonCameraSimulator.h"

#include "../common/LiveViewJPEGs.h"

#include <QtEndian>

namespace {

using namespace TarnwellCore;
using Sim = testsupport::CanonCameraSimulator;

QByteArray u32s(std::initializer_list<quint32> values) {
    QByteArray out;
    for (quint32 v : values) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    }
    return out;
}

void BM_CanonLiveViewFrames(benchmark::State& state) {
    std::vector<QByteArray> payloads, jpegs;
    const QByteArray histograms(2048, '\0');
    for (int i = 0; i < benchsmoke::size(120, 4); ++i) {
        jpegs.push_back(benchcommon::makeLiveViewJPEG(960, 640, i));
        payloads.push_back(Sim::evfRecord(1, jpegs.back()) + Sim::evfRecord(14, u32s({6000, 4000})) +
                           Sim::evfRecord(4, u32s({1})) + Sim::evfRecord(17, histograms) +
                           Sim::evfRecord(13, u32s({quint32(10 + i % 50), 20, 300, 200})) +
                           Sim::evfRecord(18, u32s({0, 0, 6000, 4000})));
    }
    benchcommon::runPayloadFrames(state, payloads, jpegs, [](const QByteArray& payload, bool decode) {
        return RVEOSCameraLiveViewFrame::initWithPayload(payload, decode);
    });
}
BENCHMARK(BM_CanonLiveViewFrames)->Apply(benchcommon::decodeCases);

}  // namespace

int main(int argc, char** argv) { return benchcommon::liveViewBenchMain(argc, argv); }
