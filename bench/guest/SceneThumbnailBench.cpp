// The picture of one scene as the scene card makes it, at 180 x 180 and
// 330 x 330 points (scale 2): the guest's latest photo (1600 x 1200, a
// figure on a plain backdrop) reduced and cut out by the segmentation model,
// then laid over the scene (1920 x 1080) fitted to the picture. Anchor in the
// same run: the bare QImage steps on the same pictures, the photo scaled to
// the height and drawn with QPainter over the scene scaled to cover the
// picture (no segmentation). Reports both and their ratio, and where the
// program's time goes: the photo reduced, the scene loaded and fitted, the
// segmentation model alone, the person cut out (the model's run included),
// the composite drawn (each timed alone on the same pictures).
#include "services/AppContext.h"
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "guest/ThumbnailLoading.h"
#include "guestsession/GuestSession.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/ImageProcessor.h"
#include "imaging/StillCutOut.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"
#include "model/Event.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "testsupport/ml/PersonFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

using namespace tolva;

namespace {

QTemporaryDir* gDir = nullptr;
QImage gPhoto;
QImage gScene;
const DudidEzorurScene gSceneRecord{QStringLiteral("scenes/beach.png"), QStringLiteral("scenes/beach-thumb.png"),
                                    QStringLiteral("scene")};

QImage personPhoto() {
    const auto figure = testsupport::personPicture(cv::Size(1600, 1200), testsupport::FigureBackground::plainGrey);
    cv::Mat rgb;
    cv::cvtColor(figure.bgr, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
}

QImage sceneImage() {
    QImage scene(1920, 1080, QImage::Format_RGB32);
    QPainter p(&scene);
    QLinearGradient g(0, 0, 1920, 1080);
    g.setColorAt(0, QColor(30, 120, 220));
    g.setColorAt(1, QColor(240, 210, 120));
    p.fillRect(scene.rect(), g);
    return scene;
}

using benchcommon::median;

// The bare steps: scale, cover, draw.
QImage anchor(int side) {
    const QImage photo = gPhoto.scaledToHeight(side, Qt::SmoothTransformation);
    const QImage scene = gScene.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.drawImage(QPoint((side - scene.width()) / 2, (side - scene.height()) / 2), scene);
    p.drawImage(QPoint((side - photo.width()) / 2, 0), photo);
    p.end();
    return out;
}

void BM_SceneThumbnail(benchmark::State& state) {
    const double points = double(state.range(0));
    const int side = int(points * 2);
    double program = 0, bare = 0;
    std::vector<double> programs, bares;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto picture = sceneThumbnailImage(gSceneRecord, QSizeF(points, points));
        const double s = t.nsecsElapsed() / 1e9;
        if (!picture || picture->size() != QSize(side, side)) {
            state.SkipWithError("no composite was made");
            return;
        }
        state.SetIterationTime(s);
        program += s;
        programs.push_back(s);
        t.restart();
        const QImage plain = anchor(side);
        benchmark::DoNotOptimize(plain.constBits());
        bares.push_back(t.nsecsElapsed() / 1e9);
        bare += bares.back();
        ++runs;
    }
    // The program's steps one by one, as the scene card runs them.
    double reduce = 0, load = 0, model = 0, cut = 0, draw = 0;
    const QSizeF pixels(side, side);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const auto reduced = scaledFilteredCGImage(gPhoto, points, std::nullopt);
        reduce += t.nsecsElapsed() / 1e9;
        t.restart();
        const auto background = ImageProcessor::processScene(gSceneRecord, std::nullopt, QRectF(QPointF(0, 0), pixels));
        load += t.nsecsElapsed() / 1e9;
        if (!reduced || !background) break;
        t.restart();
        const auto matte = segmentedPersonMatte(*reduced);
        benchmark::DoNotOptimize(matte);
        model += t.nsecsElapsed() / 1e9;
        t.restart();
        ImageProcessor::CGImageInput input;
        input.cgImage = *reduced;
        input.createMaskData = true;
        const auto person = stillCutOut(input);
        cut += t.nsecsElapsed() / 1e9;
        if (!person) break;
        t.restart();
        const auto composed = ImageProcessor::compositeOverScene(platform::Image(*person), *background, std::nullopt);
        const auto image = composed ? composed->render() : std::nullopt;
        benchmark::DoNotOptimize(image);
        draw += t.nsecsElapsed() / 1e9;
    }
    state.counters["step_reduce_ms"] = 1000 * reduce / runs;
    state.counters["step_scene_ms"] = 1000 * load / runs;
    state.counters["step_segmentation_ms"] = 1000 * model / runs;
    state.counters["step_cutout_ms"] = 1000 * cut / runs;
    state.counters["step_composite_ms"] = 1000 * draw / runs;
    state.counters["thumbnail_ms"] = 1000 * program / runs;
    state.counters["bare_scale_and_draw_ms"] = 1000 * bare / runs;
    state.counters["ratio_vs_bare"] = program / bare;
    // Medians: the first picture also sets up the model's layers.
    state.counters["thumbnail_median_ms"] = 1000 * median(programs);
    state.counters["bare_median_ms"] = 1000 * median(bares);
    state.counters["ratio_of_medians"] = median(programs) / median(bares);
}
BENCHMARK(BM_SceneThumbnail)->Arg(180)->Arg(330)->UseManualTime()->Iterations(benchsmoke::size(20, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    if (platform::ml::modelFile(platform::ml::PersonSegmenter::squareModelName).isEmpty()) {
        qWarning("segmentation model not installed (scripts/bootstrap.sh)");
        return benchsmoke::notInstalled;
    }
    QTemporaryDir dir;
    gDir = &dir;
    gPhoto = personPhoto();
    gScene = sceneImage();
    gScene.save(dir.filePath("beach.png"));
    CIFilterVendor::registerFilters();
    setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) { return segmentedPersonMatte(image); });
    platform::ui::ScreenMetrics::overrideScale(2.0);
    LocalAssetSeam::setLocalUrlLookup([](const QString& path) -> std::optional<QUrl> {
        if (path != gSceneRecord.storagePath) return std::nullopt;
        return QUrl::fromLocalFile(gDir->filePath("beach.png"));
    });
    Event event;
    event.id = QStringLiteral("event");
    event.name = QStringLiteral("Bench");
    Event::setCache({{*event.id, event}});
    auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "event", EventSettings::CaptureType::photo,
                                      std::nullopt, false, std::nullopt);
    if (!session) return 1;
    session->previews.append({gPhoto, std::nullopt});
    Current::setGuestSession(session);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Current::setGuestSession(nullptr);
    LocalAssetSeam::setLocalUrlLookup({});
    setPersonMatteProvider({});
    return 0;
}
