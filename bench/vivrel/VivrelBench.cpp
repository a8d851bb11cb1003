// The AI portrait job's upload image beside its anchor in the same run: the
// program decodes a 12 MP JPEG, draws it on the 1024 x 1024 canvas, encodes
// the canvas at 0.8 and writes it as Base64; libturbojpeg alone decodes the
// same file and encodes a 1024 x 1024 frame at 80.
#include "common/SmokeRun.h"
#include "common/SyntheticPhoto.h"
#include "guestsession/VivrelProcessor.h"
#include "platform/imaging/ImageCodec.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

using namespace tolva;

namespace {

// The small size is below the canvas side in both directions, which is why the copy in bareUpload
// limits its rows and columns.
const QSize photoSize = benchsmoke::size(QSize(4000, 3000), QSize(400, 300));

const QByteArray& photo() {
    // Made once, on the first call. That call comes from the untimed warm-up, so making the photo
    // does not count in a measured run.
    static const QByteArray bytes = benchphoto::makePhoto(photoSize, 7);
    return bytes;
}

double programUpload() {
    QElapsedTimer t;
    t.start();
    const QImage image = QImage::fromData(photo(), "JPEG");
    const auto encoded = VivrelProcessor::encodedCanvas(image);
    // Aborting keeps a failed decode or encode from being counted as a very fast run.
    if (image.isNull() || !encoded) std::abort();
    benchmark::DoNotOptimize(encoded->constData());
    return t.nsecsElapsed() / 1e9;
}

double bareUpload() {
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    // Four bytes a pixel: 4000 x 3000 needs 48000000 bytes.
    std::vector<unsigned char> pixels(size_t(photoSize.width()) * photoSize.height() * 4);
    if (tjDecompress2(d, reinterpret_cast<const unsigned char*>(photo().constData()), (unsigned long)photo().size(), pixels.data(),
                      photoSize.width(), photoSize.width() * 4, photoSize.height(), TJPF_RGBX, 0) != 0)
        std::abort();
    tjDestroy(d);
    const int side = VivrelProcessor::canvasSide;
    // Zero-filled, so the area a small photo does not cover is encoded as black.
    std::vector<unsigned char> frame(size_t(side) * side * 4, 0);
    // Copies the top left corner without scaling. The strides differ, so it goes row by row: with
    // a side of 1024, 4096 bytes are taken from each 16000-byte row of the large photo.
    for (int y = 0; y < std::min(side, photoSize.height()); ++y)
        std::memcpy(frame.data() + size_t(y) * side * 4, pixels.data() + size_t(y) * photoSize.width() * 4,
                    size_t(std::min(side, photoSize.width())) * 4);
    tjhandle c = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, frame.data(), side, side * 4, side, TJPF_RGBX, &out, &size, TJSAMP_420, 80, 0) != 0) std::abort();
    tjFree(out);
    tjDestroy(c);
    return t.nsecsElapsed() / 1e9;
}

void BM_VivrelUpload12MP(benchmark::State& state) {
    // A warm-up whose result is dropped; it also makes the shared photo before the first measured
    // run.
    programUpload();
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        const double a = bareUpload();
        const double p = programUpload();
        state.SetIterationTime(p);
        program += p, anchor += a, ++runs;
    }
    state.counters["program_s"] = program / runs;
    state.counters["turbojpeg_s"] = anchor / runs;
    // The ratio of the summed times, not the mean of the single ratios: 1.2 s against 0.8 s gives
    // 1.5, and above 1 the program is the slower one.
    state.counters["ratio_vs_turbojpeg"] = program / anchor;
}
BENCHMARK(BM_VivrelUpload12MP)->UseManualTime()->Iterations(benchsmoke::size(10, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
