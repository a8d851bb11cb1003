// The camera settings screen's test photo beside its anchor in the same run:
// a 24 MP camera JPEG decoded and taken through the screen's pipeline input
// (an event's look, the beauty filter at its "on" options, the screen
// sharpening and output mirroring, JPEG for photo capture), against
// libturbojpeg decoding the same file and encoding the same number of pixels.
// Each side's peak resident memory is measured on its own: the process's
// high-water mark is reset before each side (/proc/self/clear_refs).
#include "common/SmokeRun.h"
#include "common/SyntheticPhoto.h"
#include "imaging/ImageProcessor.h"
#include "platform/imaging/ImageCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

using namespace tolva;

namespace {

const QSize photoSize = benchsmoke::size(QSize(6000, 4000), QSize(600, 400));

const QByteArray& cameraJpeg() {
    static const QByteArray bytes = benchphoto::makePhoto(photoSize, 3);
    return bytes;
}

// The peak resident memory since the last reset, in megabytes; none where
// the kernel does not offer it.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakMegabytes() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

ImageProcessor& processor() {
    static ImageProcessor* made = new ImageProcessor(true);
    return *made;
}

double programTestPhoto() {
    QElapsedTimer t;
    t.start();
    QImage decoded;
    if (!decoded.loadFromData(cameraJpeg(), "JPG")) std::abort();
    ImageProcessor::CGImageInput input;
    input.cgImage = decoded;
    input.cgImageOrientation = 1;
    input.imageFilter = ImageFilter::FilterType::filter4;
    input.glamFilter = 7;
    input.glamIntensity = 0.7f;
    input.sharpenRadius = 2.0;
    input.sharpenAmount = 0.4;
    input.mirrorOutput = true;
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::photoCapture;
    const auto out = processor().processSync(input, false);
    if (!out || !out->imageData) std::abort();
    // The screen shows the result decoded.
    QImage shown;
    if (!shown.loadFromData(out->imageData->first)) std::abort();
    benchmark::DoNotOptimize(shown.constBits());
    return t.nsecsElapsed() / 1e9;
}

double bareTestPhoto() {
    const QByteArray& jpeg = cameraJpeg();
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    const int w = photoSize.width(), h = photoSize.height();
    std::vector<unsigned char> pixels(size_t(w) * h * 4);
    if (tjDecompress2(d, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size(),
                      pixels.data(), w, w * 4, h, TJPF_RGBX, TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    tjDestroy(d);
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, pixels.data(), w, w * 4, h, TJPF_RGBX, &out, &size, TJSAMP_420, 90, 0) != 0) std::abort();
    benchmark::DoNotOptimize(out);
    tjFree(out);
    tjDestroy(c);
    return t.nsecsElapsed() / 1e9;
}

void BM_TestPhoto24MP(benchmark::State& state) {
    cameraJpeg();
    programTestPhoto();  // filters and detectors loaded, as on an open screen
    double program = 0, anchor = 0, programPeak = 0, anchorPeak = 0;
    int runs = 0;
    for (auto _ : state) {
        resetPeak();
        const double a = bareTestPhoto();
        anchorPeak = std::max(anchorPeak, peakMegabytes());
        resetPeak();
        const double p = programTestPhoto();
        programPeak = std::max(programPeak, peakMegabytes());
        state.SetIterationTime(p);
        program += p;
        anchor += a;
        ++runs;
    }
    state.counters["program_s"] = program / runs;
    state.counters["turbojpeg_s"] = anchor / runs;
    state.counters["ratio_vs_turbojpeg"] = program / anchor;
    state.counters["program_peak_MB"] = programPeak;
    state.counters["turbojpeg_peak_MB"] = anchorPeak;
    state.counters["peak_ratio"] = anchorPeak > 0 ? programPeak / anchorPeak : 0;
}
BENCHMARK(BM_TestPhoto24MP)->UseManualTime()->Iterations(benchsmoke::size(5, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
