// Resident memory while guest sessions come and go: each session takes two
// photos, is finalised into its collage (180 x 120) and ended. Reported per
// hundred sessions after the first hundred (the goal: flat), beside the
// anchor, the same collage rendered, encoded, written and read back without
// a session, per hundred. The ratio is session growth over anchor growth
// (both at least one page).

#include "app/AppContext.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionSeams.h"
#include "imaging/LayerRenderer.h"
#include "model/ColorLayer.h"
#include "model/Event.h"
#include "model/MediaLayer.h"
#include "platform/imaging/ImageCodec.h"
#include "session/Current.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <unistd.h>

using namespace tolva;

namespace {

constexpr int kHundreds = 5;

double residentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

Template collageTemplate() {
    Template t;
    t.id = QStringLiteral("bench");
    t.name = QStringLiteral("bench");
    t.sizePixels = QSizeF(180, 120);
    std::vector<LayerContainer> layers;
    ColorLayer background;
    background.color = Color(QColor(Qt::white));
    layers.emplace_back(background);
    for (int i = 0; i < 2; ++i) {
        MediaLayer slot;
        slot.order = i;
        slot.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        slot.origin = QPointF(0.5 * i, 0);
        slot.size = QSizeF(0.5, 1);
        layers.emplace_back(slot);
    }
    t.setLayers(std::move(layers));
    return t;
}

QByteArray photo() {
    QImage image(QSize(90, 120), QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return platform::encodeJpeg(image).value_or(QByteArray());
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool oneSession(const Template& t, const QByteArray& bytes) {
    auto s = GuestSession::make(std::nullopt, std::nullopt, QStringLiteral("tenant"), QStringLiteral("g1"),
                                QStringLiteral("ev1"), EventSettings::CaptureType::photo, t, false, std::nullopt);
    if (!s) return false;
    for (int i = 0; i < 2; ++i) {
        std::atomic<bool> produced{false};
        s->mediaProduced(std::make_pair(bytes, MimeType::jpg), std::nullopt, QSizeF(90, 120), std::nullopt,
                         std::nullopt, false, std::nullopt,
                         [&](GuestSessionFile::Ptr, std::optional<QImage>) { produced = true; });
        if (!waitFor([&] { return produced.load(); })) return false;
    }
    std::atomic<bool> final{false};
    s->allMediaIsFinal({}, [&] { final = true; });
    if (!waitFor([&] { return final.load(); })) return false;
    s->done();
    return waitFor([&] { return s->doneLock.isOpen(); });
}

bool bareCollage(const Template& t, const QByteArray& bytes, const QString& path) {
    std::vector<LayerRenderer::MediaDataContainer> media(2);
    for (auto& m : media) m.data = bytes;
    const auto image = LayerRenderer::shared().renderToCIImage(t.layers(), media, LayerRenderer::ResizeMethod::vImage,
                                                               std::nullopt, std::nullopt, t.sizePixels, 1.0);
    const std::optional<QImage> bitmap = image ? image->render() : std::nullopt;
    const std::optional<QByteArray> jpeg = bitmap ? platform::encodeJpeg(*bitmap) : std::nullopt;
    if (!jpeg) return false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*jpeg) != jpeg->size()) return false;
    out.close();
    QFile in(path);
    return in.open(QIODevice::ReadOnly) && !QImage::fromData(in.readAll()).isNull();
}

// Growth in kB per hundred runs after the first hundred.
template <class F>
double growthPerHundred(F&& run, double* firstHundred) {
    const double start = residentKb();
    double afterFirst = start;
    for (int hundred = 0; hundred < kHundreds; ++hundred) {
        for (int i = 0; i < 100; ++i)
            if (!run()) return -1;
        if (hundred == 0) afterFirst = residentKb();
    }
    if (firstHundred) *firstHundred = afterFirst - start;
    return (residentKb() - afterFirst) / double(kHundreds - 1);
}

void BM_SessionsPerHundred(benchmark::State& state) {
    const Template t = collageTemplate();
    const QByteArray bytes = photo();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("anchor.jpg"));
    for (auto _ : state) {
        double anchorFirst = 0;
        const double anchor = growthPerHundred([&] { return bareCollage(t, bytes, path); }, &anchorFirst);
        double sessionsFirst = 0;
        const double sessions = growthPerHundred([&] { return oneSession(t, bytes); }, &sessionsFirst);
        if (anchor < 0 || sessions < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        const double page = double(sysconf(_SC_PAGESIZE)) / 1024.0;
        state.counters["session_kb_first_hundred"] = sessionsFirst;
        state.counters["session_kb_per_hundred"] = sessions;
        state.counters["anchor_kb_first_hundred"] = anchorFirst;
        state.counters["anchor_kb_per_hundred"] = anchor;
        state.counters["ratio_to_anchor"] = std::max(sessions, page) / std::max(anchor, page);
    }
}
BENCHMARK(BM_SessionsPerHundred)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    Event event;
    event.id = QStringLiteral("ev1");
    event.name = QStringLiteral("Bench");
    event.galleryId = QStringLiteral("g1");
    event.settings.brismereEnabled = false;
    event.settings.autoGifFromPhotos = false;
    Event::setCache({{*event.id, event}});
    DeviceSettings device;
    device.cameraRollDisabled = true;
    Current::setDeviceSettings(device);
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    std::thread runner([&] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        QMetaObject::invokeMethod(&app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    rc = app.exec();
    runner.join();
    return rc;
}
