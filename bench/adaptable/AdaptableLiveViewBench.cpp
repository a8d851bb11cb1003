// Adaptable camera live view, as its Sony adapter reads it: each live-view
// dataset (offsets and sizes, then the JPEG) made into a frame, decoded or
// not, at 1024 x 680; beside a decoding pass, bare libturbojpeg decodes the
// same JPEGs in the same run. Frames per second and, when decoding, the ratio.

#include "TarnwellCore/Sony/PTP/SonyPTPLiveView.h"

#include "../common/LiveViewJPEGs.h"

#include <QtEndian>

namespace {

using namespace TarnwellCore;

// Image offset, image size, focus offset, focus size (none), then the image.
QByteArray dataset(const QByteArray& jpeg) {
    QByteArray out;
    for (quint32 v : {quint32(16), quint32(jpeg.size()), quint32(0), quint32(0)}) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    }
    return out + jpeg;
}

void BM_AdaptableLiveViewFrames(benchmark::State& state) {
    std::vector<QByteArray> datasets, jpegs;
    for (int i = 0; i < benchsmoke::size(120, 4); ++i) {
        jpegs.push_back(benchcommon::makeLiveViewJPEG(1024, 680, i));
        datasets.push_back(dataset(jpegs.back()));
    }
    benchcommon::runPayloadFrames(state, datasets, jpegs, [](const QByteArray& data, bool decode) {
        return SonyLiveViewFrame::make(data, decode, SonyConnectionVersion::rcp2, std::nullopt);
    });
}
BENCHMARK(BM_AdaptableLiveViewFrames)->Apply(benchcommon::decodeCases);

}  // namespace

int main(int argc, char** argv) { return benchcommon::liveViewBenchMain(argc, argv); }
