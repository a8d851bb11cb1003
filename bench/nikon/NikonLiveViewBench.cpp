// Nikon live view: each 0x9203 data phase (the 384-byte header with sizes,
// visible area, AF area and orientation, then the JPEG) made into a frame,
// decoded or not, at 640 x 424; beside a decoding pass, bare libturbojpeg
// decodes the same JPEGs in the same run. Frames per second and, when
// decoding, the ratio.

#include "TarnwellCore/Nikon/TWLNikonLiveViewFrame.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include "../common/LiveViewJPEGs.h"

namespace {

using namespace TarnwellCore;

void BM_NikonLiveViewFrames(benchmark::State& state) {
    std::vector<QByteArray> payloads, jpegs;
    for (int i = 0; i < benchsmoke::size(120, 4); ++i) {
        jpegs.push_back(benchcommon::makeLiveViewJPEG(640, 424, i));
        payloads.push_back(testsupport::NikonCameraSimulator::liveViewPayload(jpegs.back(), QSize(640, 424)));
    }
    benchcommon::runPayloadFrames(state, payloads, jpegs, [](const QByteArray& payload, bool decode) {
        return TWLNikonLiveViewFrame::initWithPayload(payload, decode);
    });
}
BENCHMARK(BM_NikonLiveViewFrames)->Apply(benchcommon::decodeCases);

}  // namespace

int main(int argc, char** argv) { return benchcommon::liveViewBenchMain(argc, argv); }
