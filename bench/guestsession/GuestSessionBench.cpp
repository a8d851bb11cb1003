// Resident memory while guest sessions come and go: each session takes two
// photos, is finalised into its collage (180 x 120) and ended. Reported per
// hundred sessions after the first hundred (the goal: flat), beside the
// anchor, the same collage rendered, encoded, written and read back without
// a session, per hundred. The ratio is session growth over anchor growth
// (both at least one page). GUESTSESSION_BENCH_HUNDREDS sets how many
// hundreds run (5); a smoke run makes two batches of five.

#include "services/AppContext.h"
#include "common/SmokeRun.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionSeams.h"
#include "imaging/LayerRenderer.h"
#include "model/ColorLayer.h"
#include "model/Event.h"
#include "model/MediaLayer.h"
#include "platform/foundation/Clock.h"
#include "platform/imaging/ImageCodec.h"
#include "session/Current.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <malloc.h>
#include <unistd.h>

using namespace tolva;

namespace {

const int kHundreds = benchsmoke::on() ? 2
                     : qEnvironmentVariableIntValue("GUESTSESSION_BENCH_HUNDREDS") > 1
                         ? qEnvironmentVariableIntValue("GUESTSESSION_BENCH_HUNDREDS")
                         : 5;
// Runs per "hundred".
const int kBatch = benchsmoke::size(100, 5);

// Resident memory once the allocator has handed back its free pages, so
// that what stays is what is still in use.
double residentKb() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

// Bytes the allocator has handed out and not got back: what lives on the
// heap, whatever the pages around it hold.
double heapInUseKb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// Threads of the process (their stacks are resident too).
int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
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

// Every session made, to count those still alive at the end.
std::vector<std::weak_ptr<GuestSession>> gSessions;

bool oneSession(const Template& t, const QByteArray& bytes) {
    auto s = GuestSession::make(std::nullopt, std::nullopt, QStringLiteral("tenant"), QStringLiteral("g1"),
                                QStringLiteral("ev1"), EventSettings::CaptureType::photo, t, false, std::nullopt);
    if (!s) return false;
    gSessions.push_back(s);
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

// Resident and heap growth in kB per hundred runs after the first hundred,
// each hundred measured once the delayed deletions it started have run;
// each hundred's figures go to stderr, to show where the growth stops.
struct Growth {
    double residentFirst = 0, resident = 0, heap = 0;
};
template <class F>
std::optional<Growth> growthPerHundred(const char* name, F&& run) {
    const double start = residentKb();
    double afterFirst = start, heapAfterFirst = heapInUseKb();
    for (int hundred = 0; hundred < kHundreds; ++hundred) {
        for (int i = 0; i < kBatch; ++i)
            if (!run()) return std::nullopt;
        // A session's files are deleted 5 s after their last holder goes:
        // measured once those timers have run, what stays is what leaks.
        waitFor([] { return platform::Clock::shared().pendingCount() == 0; });
        const double rss = residentKb(), heap = heapInUseKb();
        std::fprintf(stderr, "%s: after %d runs resident %.0f kB, heap in use %.0f kB, %d threads, %zu timers\n", name,
                     (hundred + 1) * kBatch, rss, heap, threadCount(), platform::Clock::shared().pendingCount());
        if (hundred == 0) afterFirst = rss, heapAfterFirst = heap;
    }
    return Growth{afterFirst - start, (residentKb() - afterFirst) / double(kHundreds - 1),
                  (heapInUseKb() - heapAfterFirst) / double(kHundreds - 1)};
}

void BM_SessionsPerHundred(benchmark::State& state) {
    const Template t = collageTemplate();
    const QByteArray bytes = photo();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("anchor.jpg"));
    for (auto _ : state) {
        const auto anchor = growthPerHundred("anchor", [&] { return bareCollage(t, bytes, path); });
        const auto sessions = growthPerHundred("sessions", [&] { return oneSession(t, bytes); });
        if (!anchor || !sessions) {
            state.SkipWithError("a run failed");
            return;
        }
        state.counters["sessions_alive"] = double(std::count_if(gSessions.begin(), gSessions.end(),
                                                                [](const auto& w) { return !w.expired(); }));
        const double page = double(sysconf(_SC_PAGESIZE)) / 1024.0;
        state.counters["session_kb_first_hundred"] = sessions->residentFirst;
        state.counters["session_kb_per_hundred"] = sessions->resident;
        state.counters["session_heap_kb_per_hundred"] = sessions->heap;
        state.counters["anchor_kb_first_hundred"] = anchor->residentFirst;
        state.counters["anchor_kb_per_hundred"] = anchor->resident;
        state.counters["ratio_to_anchor"] = std::max(sessions->resident, page) / std::max(anchor->resident, page);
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
