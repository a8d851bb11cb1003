// From making the home screen of a cached event to its attract screen's
// composite shown (goal: well under 1 s), at 1920 x 1080: a colour
// background and three full-HD photo layers. Anchor in the same run: the bare
// steps the composite is made of, decoding the three PNG files and drawing
// them scaled into a 1920 x 1080 canvas with QPainter.
#include "services/AppContext.h"
#include "common/SmokeRun.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "imaging/LocalAssetSeam.h"
#include "model/AttractScreen.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "widgets/ImageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace tolva;

namespace {

// Measures how long a freshly made home screen takes to show its composite, next to a plain
// QPainter rendering of the same layers. main writes the photos to a temporary folder and fills
// the caches and the current event id, because the controller is given no event and has to find
// everything there. Each pass then builds and tears down a window in programSeconds and draws the
// anchor once. Screen size, photo names and frames are shared by both sides, so a change here
// alters both alike.
constexpr QSize screenSize(1920, 1080);
// Points at main's local folder object; it must be set before writePhotos and outlive every asset
// lookup.
QTemporaryDir* gDir = nullptr;
const QStringList photoNames{"a.png", "b.png", "c.png"};
// Frames are fractions of the screen, matched to photoNames by index, so both lists need the same
// length. The first one is x = 0.05 * 1920 = 96, y = 108, 768 wide and 432 high.
const QList<QRectF> photoFrames{{0.05, 0.1, 0.4, 0.4}, {0.55, 0.1, 0.4, 0.4}, {0.25, 0.55, 0.5, 0.4}};

void writePhotos() {
    // A fixed seed repeats the same pictures in every run, and one generator across the loop makes
    // the three differ.
    std::mt19937 rng(7);
    for (const QString& name : photoNames) {
        QImage img(screenSize, QImage::Format_ARGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, img.width(), img.height());
        g.setColorAt(0, QColor::fromHsv(int(rng() % 360), 160, 230));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(img.rect(), g);
        for (int i = 0; i < 60; ++i) {
            p.setBrush(QColor::fromHsv(int(rng() % 360), 180, 200));
            p.drawEllipse(QPointF(rng() % img.width(), rng() % img.height()), 20 + rng() % 200, 20 + rng() % 200);
        }
        p.end();
        img.save(gDir->filePath(name));
    }
}

AttractScreen attractScreen() {
    AttractScreen a;
    a.id = "bench";
    a.sizePixels = screenSize;
    ColorLayer background;
    background.color = Color(QColor(20, 20, 60));
    // The background comes first and the photos follow, the order in which anchorSeconds paints
    // them.
    a._layers = {background};
    for (int i = 0; i < photoNames.size(); ++i) {
        PhotoLayer photo;
        photo.storagePath = photoNames[i];
        photo.origin = photoFrames[i].topLeft();
        photo.size = photoFrames[i].size();
        photo.resizingBehavior = LayerResizingBehavior::scaleAspectFit;
        a._layers.push_back(photo);
    }
    return a;
}

double programSeconds() {
    QElapsedTimer t;
    t.start();
    platform::ui::Window window;
    window.resize(screenSize);
    auto* home = new GuestExperienceHomeViewController(nullptr, GuestExperienceHomeViewController::State::cardClosed);
    window.setRootViewController(home);
    window.show();
    // Waits by pumping events for at most 5 ms a turn, and has no time limit: it ends only once
    // the image view holds a non-null image. Each pointer is tested before use because the views
    // may not exist yet.
    while (!(home->attractScreenView && home->attractScreenView->imageview &&
             home->attractScreenView->imageview->image() && !home->attractScreenView->imageview->image()->isNull()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The time is taken before the teardown, so hiding the window and deleting the controller
    // aren't counted.
    const double s = t.nsecsElapsed() / 1e9;
    window.hide();
    delete home;
    // Handles events still queued from this pass, so they don't run inside the next timed one.
    QCoreApplication::processEvents();
    return s;
}

double anchorSeconds() {
    QElapsedTimer t;
    t.start();
    QImage canvas(screenSize, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(canvas.rect(), QColor(20, 20, 60));
    for (int i = 0; i < photoNames.size(); ++i) {
        // Read from disk on each pass, so file access and PNG decoding are part of the anchor.
        const QImage photo = QImageReader(gDir->filePath(photoNames[i])).read();
        const QRectF f = photoFrames[i];
        const QRectF slot(f.x() * screenSize.width(), f.y() * screenSize.height(), f.width() * screenSize.width(),
                          f.height() * screenSize.height());
        // Fits the whole photo into the slot and centres it. The third slot is 960 x 432 at x =
        // 480; a 1920 x 1080 photo shrinks by 0.4 to 768 x 432 and starts at 960 - 384 = 576.
        const QSizeF fitted = QSizeF(photo.size()).scaled(slot.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(slot.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), photo);
    }
    p.end();
    benchmark::DoNotOptimize(canvas.constBits());
    return t.nsecsElapsed() / 1e9;
}

void BM_HomeToAttractScreenShown(benchmark::State& state) {
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        const double s = programSeconds();
        // Only the program's time is reported as the iteration; the anchor appears in the counters
        // alone.
        state.SetIterationTime(s);
        program += s;
        anchor += anchorSeconds();
        ++runs;
    }
    state.counters["program_s"] = program / runs;
    state.counters["bare_decode_and_draw_s"] = anchor / runs;
    state.counters["ratio_vs_bare"] = program / anchor;
}
BENCHMARK(BM_HomeToAttractScreenShown)->UseManualTime()->Iterations(benchsmoke::size(5, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    QTemporaryDir dir;
    gDir = &dir;
    writePhotos();
    // Fixes bounds and scale, so the layout doesn't depend on the display of the machine it runs
    // on.
    platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(QPoint(0, 0), screenSize));
    platform::ui::ScreenMetrics::overrideScale(1.0);
    LocalAssetSeam::setLocalUrlLookup([](const QString& path) { return std::optional(QUrl::fromLocalFile(gDir->filePath(path))); });
    // The key has to equal the event's _attractScreenId, and the event's own key the id given to
    // setEventId; a mismatch would break the chain from current event to screen.
    AttractScreen::setCache({{"bench", attractScreen()}});
    Event event;
    event.id = QStringLiteral("ev1");
    event.name = QStringLiteral("Bench");
    event._attractScreenId = QStringLiteral("bench");
    Event::setCache({{*event.id, event}});
    Current::setEventId(QStringLiteral("ev1"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Drops the lookup while the folder still exists, since the lambda reads through gDir.
    LocalAssetSeam::setLocalUrlLookup({});
    return 0;
}
