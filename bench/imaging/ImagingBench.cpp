// The collage job and live looks, each beside its anchor in the same run:
// - composing 4 JPEG photos of 24 MP into an 1800 x 1200 template (colour
//   background, four filled photo slots, a full-size PNG overlay) and
//   encoding it as JPEG, against what any program making that picture does:
//   libturbojpeg decoding the same four files at the DCT scale covering their
//   slots, a smooth resize of each to fill its slot, the photos and the
//   overlay (decoded once, as the kiosk keeps it) drawn over the colour, and
//   one JPEG of the result at the same quality;
// - a numbered look on a 1024 x 680 live frame on one core (frames per
//   second), against copying the frame into a pooled buffer;
// - JPEG encoding of a 12 MP RGB32 photo with its EXIF orientation, against
//   libturbojpeg encoding the same pixels in place (BGRX) with the same
//   quality, subsampling and DCT: what any program writing that file does.
#include "common/SmokeRun.h"
#include "common/SyntheticPhoto.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "imaging/LiveviewProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/imaging/ImageCodec.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <turbojpeg.h>

using namespace tolva;

namespace {

const QSize photoSize = benchsmoke::size(QSize(6000, 4000), QSize(600, 400));
constexpr QSizeF canvas(1800, 1200);
const QSizeF slotFraction(0.45, 0.45);

QByteArray makePhoto(int seed) { return benchphoto::makePhoto(photoSize, seed); }

struct Job {
    QTemporaryDir dir;
    std::vector<QByteArray> photos;
    std::vector<LayerContainer> layers;
    std::vector<LayerRenderer::MediaDataContainer> media;
};

Job& job() {
    static Job* made = [] {
        auto* j = new Job;
        for (int i = 0; i < 4; ++i) j->photos.push_back(makePhoto(i + 1));
        // The overlay: a frame with a clear window per slot.
        QImage overlay(canvas.toSize(), QImage::Format_ARGB32);
        overlay.fill(QColor(255, 255, 255, 220));
        QPainter p(&overlay);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        for (int i = 0; i < 4; ++i)
            p.fillRect(QRectF(canvas.width() * (0.03 + 0.5 * (i % 2)), canvas.height() * (0.03 + 0.5 * (i / 2)),
                              canvas.width() * 0.42, canvas.height() * 0.42),
                       Qt::transparent);
        p.end();
        const QString overlayFile = j->dir.filePath("overlay.png");
        QFile f(overlayFile);
        f.open(QIODevice::WriteOnly);
        f.write(*platform::encodePng(overlay));
        f.close();
        LocalAssetSeam::setLocalUrlLookup([overlayFile](const QString&) { return std::optional(QUrl::fromLocalFile(overlayFile)); });

        ColorLayer background;
        background.color = Color(QColor(30, 30, 40));
        j->layers.push_back(background);
        for (int i = 0; i < 4; ++i) {
            MediaLayer slot;
            slot.order = i;
            slot.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
            slot.origin = QPointF(0.025 + 0.5 * (i % 2), 0.025 + 0.5 * (i / 2));
            slot.size = slotFraction;
            j->layers.push_back(slot);
            LayerRenderer::MediaDataContainer medium;
            medium.data = j->photos[size_t(i)];
            j->media.push_back(medium);
        }
        PhotoLayer frame;
        frame.storagePath = QStringLiteral("templates/overlay.png");
        frame.resizingBehavior = LayerResizingBehavior::scaleToFill;
        j->layers.push_back(frame);
        return j;
    }();
    return *made;
}

double programCollage() {
    Job& j = job();
    QElapsedTimer t;
    t.start();
    auto image = LayerRenderer::shared().renderToCIImage(j.layers, j.media, LayerRenderer::ResizeMethod::vImage,
                                                         std::nullopt, std::nullopt, canvas, 1.0);
    if (!image) std::abort();
    auto jpeg = ImageProcessor::ciImageToJPGData(*image, ImageProcessor::JPGCompressionUseCase::uploadCollage);
    if (!jpeg) std::abort();
    return t.nsecsElapsed() / 1e9;
}

// libturbojpeg with a plain resize and composite: the same picture.
double bareCollage() {
    Job& j = job();
    static const QImage overlay =
        QImage(j.dir.filePath(QStringLiteral("overlay.png"))).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSizeF slot(std::round(canvas.width() * slotFraction.width()), std::round(canvas.height() * slotFraction.height()));
    QElapsedTimer t;
    t.start();
    tjhandle d = tjInitDecompress();
    QImage frame(canvas.toSize(), QImage::Format_RGB32);
    frame.fill(QColor(30, 30, 40));
    QPainter p(&frame);
    for (size_t n = 0; n < j.photos.size(); ++n) {
        const QByteArray& photo = j.photos[n];
        const QSizeF target = LayerRenderer::scaledBitmapSize(photoSize, LayerResizingBehavior::scaleAspectFill, slot);
        const QSize filled(int(std::ceil(target.width())), int(std::ceil(target.height())));
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        int sw = photoSize.width(), sh = photoSize.height();
        for (int i = 0; i < count; ++i) {
            const int fw = TJSCALED(photoSize.width(), factors[i]), fh = TJSCALED(photoSize.height(), factors[i]);
            if (fw >= filled.width() && fh >= filled.height() && fw < sw) sw = fw, sh = fh;
        }
        QImage pixels(sw, sh, QImage::Format_RGB32);
        if (tjDecompress2(d, reinterpret_cast<const unsigned char*>(photo.constData()), (unsigned long)photo.size(),
                          pixels.bits(), sw, int(pixels.bytesPerLine()), sh, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0)
            std::abort();
        const QImage resized = pixels.scaled(filled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QPointF at(canvas.width() * (0.025 + 0.5 * double(n % 2)), canvas.height() * (0.025 + 0.5 * double(n / 2)));
        const QRectF source((filled.width() - slot.width()) / 2, (filled.height() - slot.height()) / 2, slot.width(),
                            slot.height());
        p.drawImage(QRectF(at, slot), resized, source);
    }
    p.drawImage(0, 0, overlay);
    p.end();
    tjDestroy(d);
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, frame.constBits(), frame.width(), int(frame.bytesPerLine()), frame.height(), TJPF_BGRX, &out,
                    &size, TJSAMP_420, 80, TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    tjFree(out);
    tjDestroy(c);
    return t.nsecsElapsed() / 1e9;
}

// Sums of the program's and the anchor's seconds over the iterations.
struct SideBySide {
    double program = 0, anchor = 0;
    int runs = 0;
    void add(benchmark::State& state, double programSeconds, double anchorSeconds) {
        state.SetIterationTime(programSeconds);
        program += programSeconds;
        anchor += anchorSeconds;
        ++runs;
    }
};

void BM_Collage4x24MPTo1800x1200Jpeg(benchmark::State& state) {
    job();
    programCollage();  // the overlay enters the template cache, as in a running kiosk
    SideBySide sums;
    for (auto _ : state) {
        const double anchor = bareCollage();
        sums.add(state, programCollage(), anchor);
    }
    state.counters["program_s"] = sums.program / sums.runs;
    state.counters["turbojpeg_s"] = sums.anchor / sums.runs;
    state.counters["ratio_vs_turbojpeg"] = sums.program / sums.anchor;
}
BENCHMARK(BM_Collage4x24MPTo1800x1200Jpeg)->UseManualTime()->Iterations(benchsmoke::size(5, 1))->Unit(benchmark::kMillisecond);

void BM_EncodeJpegRGB32(benchmark::State& state) {
    const QImage photo = platform::decodeImage(benchphoto::makePhoto(benchsmoke::size(QSize(4032, 3024), QSize(403, 302)), 5))
                             ->bitmap.convertToFormat(QImage::Format_RGB32);
    platform::JpegOptions options;
    options.quality = 0.9;
    options.exifOrientation = 6;
    tjhandle c = tjInitCompress();
    SideBySide sums;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(c, photo.constBits(), photo.width(), int(photo.bytesPerLine()), photo.height(), TJPF_BGRX, &out,
                        &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0)
            std::abort();
        tjFree(out);
        const double anchor = t.nsecsElapsed() / 1e9;
        t.restart();
        const auto jpeg = platform::encodeJpeg(photo, options);
        if (!jpeg) std::abort();
        sums.add(state, t.nsecsElapsed() / 1e9, anchor);
    }
    tjDestroy(c);
    state.counters["program_ms"] = sums.program / sums.runs * 1e3;
    state.counters["turbojpeg_ms"] = sums.anchor / sums.runs * 1e3;
    state.counters["ratio_vs_turbojpeg"] = sums.program / sums.anchor;
}
BENCHMARK(BM_EncodeJpegRGB32)->UseManualTime()->Iterations(benchsmoke::size(10, 1))->Unit(benchmark::kMillisecond);

std::shared_ptr<platform::PixelBuffer> liveFrame() {
    QImage img(1024, 680, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1024, 680);
    g.setColorAt(0, QColor(230, 180, 120));
    g.setColorAt(1, QColor(40, 60, 110));
    p.fillRect(img.rect(), g);
    p.end();
    return platform::PixelBuffer::copying(img);
}

void BM_LiveLook1024x680(benchmark::State& state) {
    const auto frame = liveFrame();
    const auto look = ImageFilter::FilterType(state.range(0));
    auto& live = LiveviewProcessor::shared();
    auto copyPool = platform::PixelBufferPool::create(frame->size(), 16);
    live.renderPixelBuffer(frame, look);
    SideBySide sums;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto plain = copyPool->createPixelBuffer();
        std::memcpy(plain->data(), frame->data(), size_t(frame->bytesPerRow()) * frame->height());
        benchmark::DoNotOptimize(plain->data());
        const double anchor = t.nsecsElapsed() / 1e9;
        t.restart();
        auto out = live.renderPixelBuffer(frame, look);
        if (!out) std::abort();
        sums.add(state, t.nsecsElapsed() / 1e9, anchor);
    }
    state.counters["fps"] = sums.runs / sums.program;
    state.counters["copy_fps"] = sums.runs / sums.anchor;
    state.counters["ratio_vs_copy"] = sums.program / sums.anchor;
}
BENCHMARK(BM_LiveLook1024x680)
    ->UseManualTime()
    ->Arg(int(ImageFilter::FilterType::filter1))
    ->Arg(int(ImageFilter::FilterType::filter4))
    ->Arg(int(ImageFilter::FilterType::filter6))
    ->Arg(int(ImageFilter::FilterType::filter3b))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
