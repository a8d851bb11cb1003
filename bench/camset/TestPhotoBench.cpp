// The camera settings screen's test photo beside its anchor in the same run:
// a 24 MP camera JPEG decoded at the DCT scale covering a 1920 x 1080 screen
// and taken through the screen's test photo path (an event's look, the
// beauty filter at its "on" options, the screen sharpening and output
// mirroring, JPEG for photo capture, decoded to be shown). The anchor is what
// any program showing that picture does: libturbojpeg decoding the same file
// at the same DCT scale, one smooth resize to cover the screen, the faces
// looked for by the same detector (when one is set), an unsharp mask, a
// per-channel colour table for the look, the mirroring, a JPEG of the same
// quality and its decode for the screen.
// Each side's peak resident memory is measured on its own: the process's
// high-water mark is reset before each side (/proc/self/clear_refs).
#include "common/SmokeRun.h"
#include "common/SyntheticPhoto.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/ImageProcessor.h"
#include "operator/CameraSettingsViewController.h"
#include "platform/imaging/ImageCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <turbojpeg.h>

using namespace tolva;

namespace {

const QSize photoSize = benchsmoke::size(QSize(6000, 4000), QSize(600, 400));
const QSize screen = benchsmoke::size(QSize(1920, 1080), QSize(192, 108));

// The size covering the screen with the photo's aspect.
QSize covering(QSize photo) {
    const double k = std::min(1.0, std::max(double(screen.width()) / photo.width(), double(screen.height()) / photo.height()));
    return QSize(int(std::ceil(photo.width() * k)), int(std::ceil(photo.height() * k)));
}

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
    const auto decoded = platform::decodeImage(cameraJpeg(), platform::maxImagePixels, covering(photoSize));
    if (!decoded) std::abort();
    ImageProcessor::CGImageInput input;
    input.cgImage = decoded->bitmap;
    input.cgImageOrientation = 1;
    input.imageFilter = ImageFilter::FilterType::filter4;
    input.glamFilter = 7;
    input.glamIntensity = 0.7f;
    input.sharpenRadius = 2.0;
    input.sharpenAmount = 0.4;
    input.mirrorOutput = true;
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::photoCapture;
    const auto shown = CameraSettingsViewController::processedTestPhoto(processor(), std::move(input), screen);
    if (!shown) std::abort();
    benchmark::DoNotOptimize(shown->constBits());
    return t.nsecsElapsed() / 1e9;
}

// An unsharp mask of radius r (box blur, rows then columns) on RGBX pixels.
void unsharp(QImage& image, int r, double amount) {
    const int w = image.width(), h = image.height();
    QImage blurred = image.copy();
    std::vector<int> line(size_t(std::max(w, h)) * 4);
    const auto pass = [&](uchar* first, int count, qsizetype step) {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 4; ++c) line[size_t(i) * 4 + c] = first[i * step + c];
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = -r; k <= r; ++k) sum += line[size_t(std::clamp(i + k, 0, count - 1)) * 4 + c];
                first[i * step + c] = uchar(sum / (2 * r + 1));
            }
    };
    for (int y = 0; y < h; ++y) pass(blurred.scanLine(y), w, 4);
    for (int x = 0; x < w; ++x) pass(blurred.bits() + x * 4, h, blurred.bytesPerLine());
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        const uchar* b = blurred.constScanLine(y);
        for (int i = 0; i < w * 4; ++i) p[i] = uchar(std::clamp(int(p[i] + amount * (p[i] - b[i])), 0, 255));
    }
}

double bareTestPhoto() {
    const QByteArray& jpeg = cameraJpeg();
    std::array<std::array<uchar, 256>, 3> look;
    for (int v = 0; v < 256; ++v)
        look[0][size_t(v)] = uchar(std::min(255, v * 9 / 8)), look[1][size_t(v)] = uchar(v),
        look[2][size_t(v)] = uchar(v * 7 / 8);
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const QSize kept = covering(photoSize);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int sw = photoSize.width(), sh = photoSize.height();
    for (int i = 0; i < count; ++i) {
        const int fw = TJSCALED(photoSize.width(), factors[i]), fh = TJSCALED(photoSize.height(), factors[i]);
        if (fw >= kept.width() && fh >= kept.height() && fw < sw) sw = fw, sh = fh;
    }
    QImage scaled(sw, sh, QImage::Format_RGBX8888);
    if (tjDecompress2(d, data, (unsigned long)jpeg.size(), scaled.bits(), sw, int(scaled.bytesPerLine()), sh, TJPF_RGBX,
                      TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    QImage photo = scaled.scaled(kept, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled = QImage();
    if (const auto detect = FaceRetouchSeam::detectFaces()) benchmark::DoNotOptimize(detect(photo).size());
    unsharp(photo, 2, 0.4);
    for (int y = 0; y < photo.height(); ++y) {
        uchar* row = photo.scanLine(y);
        for (int x = 0; x < photo.width(); ++x)
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = look[size_t(c)][row[x * 4 + c]];
        std::reverse(reinterpret_cast<quint32*>(row), reinterpret_cast<quint32*>(row) + photo.width());
    }
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, photo.constBits(), photo.width(), int(photo.bytesPerLine()), photo.height(), TJPF_RGBX, &out,
                    &size, TJSAMP_444, 100, TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    QImage shown(photo.size(), QImage::Format_RGBX8888);
    if (tjDecompress2(d, out, size, shown.bits(), shown.width(), int(shown.bytesPerLine()), shown.height(), TJPF_RGBX,
                      TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    benchmark::DoNotOptimize(shown.constBits());
    tjFree(out);
    tjDestroy(c);
    tjDestroy(d);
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
