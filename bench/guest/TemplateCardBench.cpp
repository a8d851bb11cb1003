// The template card's step per 1280 x 720 live-view frame: the frame
// processed at the fast segmentation quality (with the cut-out a
// transparent-scene template asks for), then every visible thumbnail (4 or
// 6 templates at 200 x 200) rendered with the four latest snapshots; and one
// thumbnail render at 200 x 200 with 1 to 4 media slots. Anchor in the same
// run: bare QImage work on the same pictures, each picture scaled and drawn
// with QPainter into a canvas of the thumbnail's size. Reported: the mean
// times and their ratio.
#include "services/AppContext.h"
#include "common/SmokeRun.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "imaging/FilterWarmUp.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"
#include "model/ColorLayer.h"
#include "model/MediaLayer.h"
#include "platform/ui/ScreenMetrics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <random>

using namespace tolva;
using Grid = TemplatesCollectionViewDelegate;
using Snapshot = ImageProcessor::CIProcessOutput;

namespace {

// Times thumbnail rendering for template cards, once as the full step per live-view frame and once
// for a single template. Synthetic frames become snapshots, and renderAll passes them with each
// template to the grid, while bareDraw paints pictures of the same size into canvases of the
// fitted thumbnail size. The per-frame benchmark keeps a sliding window of snapshots across its
// passes, so its early passes work with fewer pictures than later ones. main must fix the scales
// and register the filters before any benchmark runs.
constexpr QSize frameSize(1280, 720);
constexpr QSizeF itemSize(200, 200);

// The seed picks only the two colours; the shapes stay in place, so frames differ in colour but
// cost about the same to draw.
QImage frame(int seed) {
    std::mt19937 rng(seed);
    QImage img(frameSize, QImage::Format_ARGB32);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor::fromHsv(int(rng() % 360), 60, 200));
    p.setBrush(QColor::fromHsv(int(rng() % 360), 180, 160));
    p.drawEllipse(QPointF(640, 300), 180, 220);  // a figure
    p.drawRect(QRectF(520, 480, 240, 240));
    p.end();
    return img;
}

Template templateWith(int slotCount, bool transparent) {
    Template t;
    t.id = QStringLiteral("bench%1").arg(slotCount);
    t.sizePixels = QSizeF(1800, 1200);
    t.transparentScene = transparent;
    ColorLayer background;
    background.color = Color(QColor(240, 240, 240));
    t._layers = {background};
    // Slots are equal columns over the full width: with four, the third starts at 2 / 4 = 0.5 and
    // is 0.25 wide. All leave a tenth of the height free above and below, which bareDraw repeats.
    for (int i = 0; i < slotCount; ++i) {
        MediaLayer m;
        m.order = i;
        m.origin = QPointF(double(i) / slotCount, 0.1);
        m.size = QSizeF(1.0 / slotCount, 0.8);
        m.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        t._layers.push_back(m);
    }
    return t;
}

// Each picture scaled into its slot of a canvas of the thumbnail's size.
double bareDraw(const std::vector<QImage>& pictures, int canvases) {
    QElapsedTimer t;
    t.start();
    // Uses the grid's own fitting, so the anchor's canvas follows any change in the thumbnail
    // size. The 1800 x 1200 must match templateWith.
    const QSize thumb = Grid::fitted(QSizeF(1800, 1200), itemSize).toSize();
    for (int c = 0; c < canvases; ++c) {
        QImage canvas(thumb, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(canvas.rect(), QColor(240, 240, 240));
        // One column per picture: a canvas 200 wide with four pictures gives 50 each. Every
        // picture is stretched to its slot rather than cropped.
        const double w = double(thumb.width()) / pictures.size();
        for (size_t i = 0; i < pictures.size(); ++i)
            p.drawImage(QRectF(i * w, thumb.height() * 0.1, w, thumb.height() * 0.8), pictures[i]);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
    return t.nsecsElapsed() / 1e9;
}

// The clock stops when the last call returns, so work finished after that would go uncounted.
double renderAll(const Grid& grid, const std::vector<Snapshot>& snapshots, const std::vector<Template>& templates) {
    QElapsedTimer t;
    t.start();
    for (const Template& templ : templates)
        grid.renderTemplateThumbnail(snapshots, {templ, std::nullopt}, [](std::optional<QImage> image) {
            // A missing image ends the program, so a failed render can't pass as a fast one.
            if (!image) std::abort();
            benchmark::DoNotOptimize(image->constBits());
        });
    return t.nsecsElapsed() / 1e9;
}

void BM_SnapshotStepPerFrame(benchmark::State& state) {
    const int visible = int(state.range(0));
    const auto grid = Grid::make(Grid::Mode::snapshots, false);
    grid->itemSize = itemSize;
    std::vector<Template> templates;
    // Slot counts cycle from 1 to 4, so six templates get 1, 2, 3, 4, 1, 2. Only the first has a
    // transparent scene.
    for (int i = 0; i < visible; ++i) templates.push_back(templateWith(1 + i % 4, i == 0));
    ImageProcessor processor(true);
    std::vector<Snapshot> snapshots;
    std::vector<QImage> frames;
    // Drawn up front to keep the painting of test frames out of the timed part; the loop reuses
    // the eight in turn.
    for (int i = 0; i < 8; ++i) frames.push_back(frame(i));
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        const QImage& f = frames[size_t(runs) % frames.size()];
        QElapsedTimer t;
        t.start();
        ImageProcessor::CIImageInput input;
        input.ciImage = platform::Image(f);
        // The cut-out is requested for every frame, as one of the templates is always transparent.
        input.createMaskData = true;
        Snapshot s = processor.processCIImage(input, PersonSegmentationQuality::fast);
        // Keeps the four latest, oldest first. The fifth pass removes the first pass's snapshot
        // before adding its own.
        if (snapshots.size() >= 4) snapshots.erase(snapshots.begin());
        snapshots.push_back(std::move(s));
        const double processing = t.nsecsElapsed() / 1e9;
        // The reported step is processing plus rendering of all templates; the anchor work below
        // is timed separately.
        const double s2 = processing + renderAll(*grid, snapshots, templates);
        state.SetIterationTime(s2);
        program += s2;
        // The same pictures: the frame copied once, then drawn into each thumbnail.
        std::vector<QImage> pictures;
        // Takes as many pictures as there are snapshots, so the anchor also grows from one to four
        // over the first passes. The index wraps: pass number 6, counted from 0, uses frames 6, 7,
        // 0 and 1.
        for (size_t i = 0; i < std::min<size_t>(snapshots.size(), 4); ++i) pictures.push_back(frames[(size_t(runs) + i) % frames.size()]);
        QElapsedTimer c;
        c.start();
        QImage copy = f.copy();
        benchmark::DoNotOptimize(copy.constBits());
        // Draws all the pictures into each canvas, whatever the slot count of the matching
        // template.
        anchor += c.nsecsElapsed() / 1e9 + bareDraw(pictures, visible);
        ++runs;
    }
    state.counters["program_ms"] = 1000 * program / runs;
    state.counters["bare_scale_draw_ms"] = 1000 * anchor / runs;
    state.counters["ratio_vs_bare"] = program / anchor;
}
BENCHMARK(BM_SnapshotStepPerFrame)->Arg(4)->Arg(6)->UseManualTime()->Iterations(benchsmoke::size(20, 1))->Unit(benchmark::kMillisecond);

void BM_OneThumbnail(benchmark::State& state) {
    const int slotCount = int(state.range(0));
    const auto grid = Grid::make(Grid::Mode::snapshots, false);
    grid->itemSize = itemSize;
    const Template templ = templateWith(slotCount, false);
    std::vector<Snapshot> snapshots;
    std::vector<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(frame(10 + i));
        // Snapshots are built straight from the frames without processCIImage, so no segmentation
        // enters this benchmark.
        snapshots.push_back({platform::Image(pictures.back()), std::nullopt});
    }
    // The last slotCount pictures, so the anchor draws one per slot. This needs slotCount to be at
    // most 4, which DenseRange(1, 4) keeps.
    const std::vector<QImage> used(pictures.end() - slotCount, pictures.end());
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        // The one-element list is built before renderAll starts its clock, so copying the template
        // isn't timed.
        const double s = renderAll(*grid, snapshots, {templ});
        state.SetIterationTime(s);
        program += s;
        anchor += bareDraw(used, 1);
        ++runs;
    }
    state.counters["program_ms"] = 1000 * program / runs;
    state.counters["bare_scale_draw_ms"] = 1000 * anchor / runs;
    state.counters["ratio_vs_bare"] = program / anchor;
}
BENCHMARK(BM_OneThumbnail)->DenseRange(1, 4)->UseManualTime()->Iterations(benchsmoke::size(20, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    platform::ui::ScreenMetrics::overrideScale(1.0);
    // The renderer has its own scale hook besides ScreenMetrics; both are set to 1 so that they
    // agree.
    LayerRenderer::mainScreenScale() = [] { return 1.0; };
    // The filters, looks and matte provider the program registers at start.
    warmUpFilterServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Clears the provider while the application objects still exist, before they are destroyed on
    // return.
    setPersonMatteProvider({});
    return 0;
}
