// Two guest-flow figures on the synthetic camera, offscreen, on real time,
// each beside the bare steps it is made of, measured in the same run:
//
// - start to attract: with the event cached and current, the root screen's
//   route to the started event until the guest root's first screen (the
//   home screen with its attract screen) is in place after its fade. Bare
//   steps: decoding the guest background and drawing it into a
//   window-sized frame.
// - shutter to review: a photo of the synthetic camera through the still
//   pipeline (JPEG), into the guest session, and the guest root's way to
//   the preview until the preview screen is in place after its fade. The
//   photo path's 1.5 s hold of the stored photo is not part of it. Bare
//   steps: capture, JPEG decode, compose (the session's collage in the
//   template), JPEG encode.
//
// Ratios are the figure over the sum of its bare steps.

#include "services/AppContext.h"
#include "services/AppValues.h"
#include "services/Permissions.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "capture/AppleCamera.h"
#include "capture/CurrentCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "common/SmokeRun.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/ImageProcessor.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QSemaphore>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

using namespace tolva;

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const QString kEvent = QStringLiteral("bench-event");
platform::ui::Window* gWindow = nullptr;

// Runs `f` on the main thread and waits for it.
template <class F>
auto onMain(F f) {
    return platform::DispatchQueue::main()->syncResult(std::move(f));
}

// Waits (on the runner thread) until `done`, asked on the main thread.
bool waitFor(const std::function<bool()>& done, double limitSeconds = 30) {
    const auto start = Clock::now();
    while (!onMain(done)) {
        if (secondsSince(start) > limitSeconds) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Template benchTemplate() {
    QVariantMap color{{"type", "color"}, {"color", QVariantMap{{"hex", "#FFFFFF"}}}, {"alpha", 1.0}};
    QVariantMap media{{"type", "media"}, {"order", 0}, {"resizingBehavior", "scaleAspectFill"}, {"alpha", 1.0}};
    QVariantMap doc{{"name", "Bench frame"},   {"owners", QVariantList{"u1"}},        {"sizePixels", QVariantList{1200, 1800}},
                    {"schemaVersion", 1},      {"layers", QVariantList{color, media}}, {"scenes", QVariantList{}},
                    {"transparentScene", false}};
    Template t = Template::decode(doc);
    t.id = QStringLiteral("bench-template");
    return t;
}

void cacheEvent() {
    Event e;
    e.id = kEvent;
    e.name = QStringLiteral("Bench event");
    e.tenantId = QStringLiteral("tenant");
    e.galleryId = QStringLiteral("bench-gallery");
    e.templateIds << QStringLiteral("bench-template");
    Event::cache()[kEvent] = e;
    Gallery g;
    g.id = QStringLiteral("bench-gallery");
    Gallery::cache()[*g.id] = g;
    Template::setCache({{QStringLiteral("bench-template"), benchTemplate()}});
    Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"iosConfig", QVariantMap{}}});
    Permissions::shared().setAnswerer([](Permissions::PermissionType) { return Permissions::Answer::granted; });
    DeviceSettings s;
    s.eventIdLaunched = kEvent;
    s.eventInProgressAppRole = AppRole::allInOne;
    s.eventInProgressLaunchSec = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Current::setDeviceSettings(s);
    Current::setEventId(kEvent);
}

// ---- start to attract

void BM_StartToAttract(benchmark::State& state) {
    onMain([] {
        cacheEvent();
        return 0;
    });
    double figure = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QPointer<RootViewController> root = onMain([] {
            auto* r = new RootViewController;
            gWindow->setRootViewController(r);
            r->loadNextViewController();
            return QPointer<RootViewController>(r);
        });
        const bool shown = waitFor([root] {
            auto* guest = root ? qobject_cast<GuestExperienceRootViewController*>(root->current.data()) : nullptr;
            return guest && !root->isLoadingNext && guest->current && !guest->isLoadingNext && guest->currentIsHome();
        });
        const double elapsed = secondsSince(start);
        if (!shown) {
            state.SkipWithError("the attract screen did not come");
            break;
        }
        state.SetIterationTime(elapsed);
        figure += elapsed;
        state.PauseTiming();
        onMain([root] {
            delete root.data();
            return 0;
        });
        state.ResumeTiming();
    }
    // Bare steps: the background decoded and drawn into a window-sized frame.
    QFile file(QStringLiteral(":/background-party-darker.png"));
    file.open(QIODevice::ReadOnly);
    const QByteArray png = file.readAll();
    const int n = benchsmoke::size(20, 1);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        QImage image = QImage::fromData(png);
        QImage frame(gWindow->size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::black);
        QPainter p(&frame);
        p.drawImage(QPoint((frame.width() - image.width()) / 2, 0), image);
        p.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    const double bare = secondsSince(start) / n;
    state.counters["bare_decode_draw_ms"] = bare * 1000;
    state.counters["ratio_to_bare"] = figure / double(std::max<benchmark::IterationCount>(1, state.iterations())) / bare;
}

// ---- shutter to review

struct Shot {
    QSemaphore ready;
    std::optional<QImage> picture;
    quint32 orientation = 1;
};

// One photo of the camera: the picture as the delegate hands it over.
std::optional<QImage> takePicture(const std::shared_ptr<AppleCamera>& camera, std::vector<std::shared_ptr<PhotoCaptureDelegate>>& keep) {
    auto shot = std::make_shared<Shot>();
    auto delegate = PhotoCaptureDelegate::make(camera);
    keep.push_back(delegate);
    delegate->setDidFinishProcessingImageBlock([shot](std::optional<QImage> picture, std::optional<QImage>, std::optional<QSizeF>,
                                                      std::optional<quint32> orientation, bool, PhotoCaptureDelegate::Done done) {
        shot->picture = std::move(picture);
        shot->orientation = orientation.value_or(1);
        if (done) done();
        shot->ready.release();
    });
    std::optional<bool> started;
    camera->takePhoto(delegate, false, [&](bool ok) { started = ok; }, 0);
    if (!shot->ready.tryAcquire(1, 10000)) return std::nullopt;
    return shot->picture;
}

void BM_ShutterToReview(benchmark::State& state) {
    auto camera = AppleCamera::make(CurrentCamera::deviceListener(), AppleCameraSettings{}, {});
    camera->start(QStringLiteral("bench"));
    const Template t = benchTemplate();
    QPointer<GuestExperienceRootViewController> root = onMain([] {
        cacheEvent();
        auto* r = new GuestExperienceRootViewController;
        gWindow->setRootViewController(r);
        return QPointer<GuestExperienceRootViewController>(r);
    });
    waitFor([root] { return root && root->current && !root->isLoadingNext; });
    std::vector<std::shared_ptr<PhotoCaptureDelegate>> delegates;
    // Warm the camera and the pipeline once.
    takePicture(camera, delegates);
    ImageProcessor processor(true);
    double capture = 0, decode = 0, compose = 0, encode = 0, figure = 0;
    qint64 pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "bench-gallery", kEvent,
                                          EventSettings::CaptureType::photo, t, false, std::nullopt);
        onMain([session, root] {
            Current::setGuestSession(session);
            root->setState(GuestExperienceRootViewController::GuestState::capture(), true);
            return 0;
        });
        waitFor([root] { return root && !root->isLoadingNext; });
        state.ResumeTiming();

        const auto start = Clock::now();
        std::optional<QImage> picture = takePicture(camera, delegates);
        if (!picture) {
            state.SkipWithError("no photo");
            break;
        }
        ImageProcessor::CGImageInput input;
        input.cgImage = *picture;
        const std::optional<ImageProcessor::ProcessOutput> out = processor.processSync(input, false);
        if (!out || !out->imageData) {
            state.SkipWithError("no processed photo");
            break;
        }
        QSemaphore stored;
        session->mediaProduced(out->imageData, std::nullopt, out->size, std::nullopt, std::nullopt, false, t.id,
                               [&stored, root](GuestSessionFile::Ptr, std::optional<QImage>) {
                                   platform::DispatchQueue::main()->async([root] {
                                       if (root) root->applyScenePrepareGifGoToPreview();
                                   });
                                   stored.release();
                               });
        stored.acquire();
        const bool shown = waitFor([root] {
            return root && !root->isLoadingNext && root->state == GuestExperienceRootViewController::GuestState::preview();
        });
        const double elapsed = secondsSince(start);
        if (!shown) {
            state.SkipWithError("the review did not come");
            break;
        }
        state.SetIterationTime(elapsed);
        figure += elapsed;

        // The bare steps of this photo.
        state.PauseTiming();
        auto s = Clock::now();
        takePicture(camera, delegates);
        capture += secondsSince(s);
        s = Clock::now();
        auto decoded = platform::decodeImage(out->imageData->first);
        benchmark::DoNotOptimize(decoded);
        decode += secondsSince(s);
        s = Clock::now();
        auto collage = session->generateCollage(t, t.sizePixels, true, {}, false, false);
        benchmark::DoNotOptimize(collage);
        compose += secondsSince(s);
        s = Clock::now();
        auto jpeg = platform::encodeJpeg(*picture);
        benchmark::DoNotOptimize(jpeg);
        encode += secondsSince(s);
        pixels = qint64(picture->width()) * picture->height();
        session->abort();
        onMain([] {
            Current::setGuestSession(nullptr);
            return 0;
        });
        state.ResumeTiming();
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["bare_capture_ms"] = capture / n * 1000;
    state.counters["bare_decode_ms"] = decode / n * 1000;
    state.counters["bare_compose_ms"] = compose / n * 1000;
    state.counters["bare_encode_ms"] = encode / n * 1000;
    state.counters["photo_mpix"] = double(pixels) / 1e6;
    const double bare = (capture + decode + compose + encode) / n;
    state.counters["ratio_to_bare"] = figure / n / bare;
    onMain([root] {
        delete root.data();
        return 0;
    });
    camera->stopOnCameraControlQueue();
}

}  // namespace

BENCHMARK(BM_StartToAttract)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(10, 1));
BENCHMARK(BM_ShutterToReview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(10, 1));

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    platform::ui::Window window;
    window.resize(1366, 1024);
    window.show();
    gWindow = &window;
    benchmark::Initialize(&argc, argv);
    std::thread runner([&] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        QMetaObject::invokeMethod(&app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    const int rc = app.exec();
    runner.join();
    return rc;
}
