// Guest-flow figures on the synthetic camera, offscreen, on real time, each
// beside the bare steps it is made of, measured in the same run:
//
// - start to attract: a fresh process of this program (the event cached and
//   current), from when the bench starts it to the attract screen's first
//   paint event (and from the kernel's record of its start, which has
//   clock-tick resolution), and in this process the root screen's route to
//   the started event until the attract screen is painted. The anchor is the
//   peer a kiosk could be: a bare Qt Widgets program (guestflow_bare_start)
//   showing the same first frame (its gradients, shadowed cards, tiles,
//   pictures and titles, taken from the screen's widgets, drawn with a
//   painter at the fade-in's opacity) in a window of the same size, started
//   the same way and alternately with the program, to its first paint event.
// - shutter to review: a photo of the synthetic camera through the still
//   pipeline (JPEG), into the guest session, and the guest root's way to
//   the preview until the preview screen is in place after its fade. The
//   photo path's 1.5 s hold of the stored photo is not part of it. Bare
//   steps: capture, JPEG decode, compose (the session's collage in the
//   template), JPEG encode.
// - guest moments: the capture screen itself, countdown 0, with and without
//   a scene (cut-out) in the template; the moments the guest sees from
//   painted frames: the flash, the stored photo held on the live view and
//   the review's first frame. Flash to stored photo is reported beside
//   capture, encode and decode (the collage is composed after the stored
//   photo is shown, so it is no step of it), with the review's delay after
//   the 1.5 s hold and how long before the hold ends
//   the composed picture is ready.
// - the review of a forced scene: a photo of a person with its cut-out in
//   the session, from the hold's end (the forced scene applied) to the
//   review's first painted frame. Bare steps: decoding the photo, the photo
//   scaled and drawn over the scene, the result encoded.
//
// Ratios are the figure over the sum of its bare steps.

#include "services/AppContext.h"
#include "services/AppValues.h"
#include "services/Permissions.h"
#include "shell/ProgramStart.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "capture/AppleCamera.h"
#include "capture/CurrentCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "guestflow/AttractFrame.h"
#include "testsupport/ml/PersonFigures.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceCaptureViewController.h"
#include "guestsession/GuestSession.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "platform/ui/PaintMoments.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "support/GuestMoments.h"
#include "widgets/GradientView.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace tolva;

namespace {

using Clock = std::chrono::steady_clock;
using platform::ui::PaintMoments;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using benchcommon::median;

const char* const startChildArgument = "--start-child";
QString gProgram;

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

// The bench's frame: plain, with the cut-out offered (a transparent scene),
// or with one scene forced on every photo.
enum class Backdrop { plain, cutOut, forcedScene };
const QString kForcedScenePath = QStringLiteral("scenes/bench-scene.png");

Template benchTemplate(Backdrop backdrop = Backdrop::plain) {
    QVariantMap color{{"type", "color"}, {"color", QVariantMap{{"hex", "#FFFFFF"}}}, {"alpha", 1.0}};
    QVariantMap media{{"type", "media"}, {"order", 0}, {"resizingBehavior", "scaleAspectFill"}, {"alpha", 1.0}};
    QVariantList scenes;
    if (backdrop == Backdrop::forcedScene)
        scenes << QVariantMap{{"storagePath", kForcedScenePath}, {"thumbStoragePath", kForcedScenePath}};
    QVariantMap doc{{"name", "Bench frame"},   {"owners", QVariantList{"u1"}},        {"sizePixels", QVariantList{1200, 1800}},
                    {"schemaVersion", 1},      {"layers", QVariantList{color, media}}, {"scenes", scenes},
                    {"transparentScene", backdrop == Backdrop::cutOut},
                    {"dudidEzorurionForced", backdrop == Backdrop::forcedScene}};
    Template t = Template::decode(doc);
    t.id = backdrop == Backdrop::cutOut        ? QStringLiteral("bench-template-scene")
           : backdrop == Backdrop::forcedScene ? QStringLiteral("bench-template-forced")
                                               : QStringLiteral("bench-template");
    return t;
}

void cacheEvent(qint64 countdown = 3) {
    Event e;
    e.id = kEvent;
    e.name = QStringLiteral("Bench event");
    e.tenantId = QStringLiteral("tenant");
    e.galleryId = QStringLiteral("bench-gallery");
    e.templateIds << QStringLiteral("bench-template");
    e.settings.countdownTimer = countdown;
    Event::cache()[kEvent] = e;
    Gallery g;
    g.id = QStringLiteral("bench-gallery");
    Gallery::cache()[*g.id] = g;
    Template::setCache({{QStringLiteral("bench-template"), benchTemplate()},
                        {QStringLiteral("bench-template-scene"), benchTemplate(Backdrop::cutOut)},
                        {QStringLiteral("bench-template-forced"), benchTemplate(Backdrop::forcedScene)}});
    Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"iosConfig", QVariantMap{}}});
    DeviceSettings s;
    s.eventIdLaunched = kEvent;
    s.eventInProgressAppRole = AppRole::allInOne;
    s.eventInProgressLaunchSec = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Current::setDeviceSettings(s);
    Current::setEventId(kEvent);
}

using RootPtr = QPointer<GuestExperienceRootViewController>;

// The guest root on the bench's window, the event cached with `countdown`.
RootPtr guestRoot(qint64 countdown) {
    RootPtr root = onMain([countdown] {
        cacheEvent(countdown);
        auto* r = new GuestExperienceRootViewController;
        gWindow->setRootViewController(r);
        return RootPtr(r);
    });
    waitFor([root] { return root && root->current && !root->isLoadingNext; });
    return root;
}

// A new photo session in `t`, current, with the root on the capture screen.
std::shared_ptr<GuestSession> startCaptureSession(const RootPtr& root, const Template& t) {
    auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "bench-gallery", kEvent,
                                      EventSettings::CaptureType::photo, t, false, std::nullopt);
    onMain([session, root] {
        Current::setGuestSession(session);
        root->setState(GuestExperienceRootViewController::GuestState::capture(), true);
        return 0;
    });
    waitFor([root] { return root && !root->isLoadingNext; });
    return session;
}

// Ends the session and waits for the home screen.
void endSessionAtHome(const RootPtr& root, const std::shared_ptr<GuestSession>& session) {
    session->removal.abort();
    onMain([root] {
        Current::setGuestSession(nullptr);
        root->setState(GuestExperienceRootViewController::GuestState::start(GuestHomeState::cardClosed), true);
        return 0;
    });
    waitFor([root] { return root && !root->isLoadingNext && root->currentIsHome(); });
}

// ---- start to attract

using benchattract::AttractFrame;

// The first frame's parts, from the screen `home` on `window`; subtrees that
// the frame does not draw (hidden, or faded out entirely) are left out.
AttractFrame attractFrameOf(QWidget* window, QWidget* home) {
    AttractFrame f;
    f.window = window->size();
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(home->graphicsEffect())) f.opacity = fade->opacity();
    std::function<void(QWidget*)> walk = [&](QWidget* w) {
        if (!w->isVisible()) return;
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()); fade && w != home && fade->opacity() <= 0)
            return;
        const QRect at(w->mapTo(window, QPoint()), w->size());
        if (auto* g = qobject_cast<GradientView*>(w)) f.gradients.push_back({at, g->startColor, g->endColor});
        if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(w->graphicsEffect())) {
            f.shadows.push_back({at, shadow->color(), shadow->offset(), shadow->blurRadius()});
        }
        if (QByteArray(w->metaObject()->className()).endsWith("CardView")) f.tiles.push_back(at);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QPixmap pixmap = label->pixmap();
            if (!pixmap.isNull()) f.pictures.emplace_back(at, pixmap.toImage());
            if (!label->text().isEmpty())
                f.texts.push_back({at, label->text(), label->font(), label->palette().color(QPalette::WindowText)});
        }
        for (QObject* child : w->children())
            if (auto* cw = qobject_cast<QWidget*>(child)) walk(cw);
    };
    walk(home);
    return f;
}

// The attract screen's first frame drawn in this process into a
// window-sized frame (for comparison only); seconds per run.
double bareAttractDraw(const AttractFrame& f) {
    const int n = benchsmoke::size(20, 1);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        QImage frame(f.window, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::black);
        QPainter w(&frame);
        benchattract::draw(f, w);
        w.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    return secondsSince(start) / n;
}

// The root screen's route to the cached event until the attract screen's
// first painted frame, with what that frame showed; none when it does not
// come.
struct Route {
    double seconds = 0;
    AttractFrame frame;
};
std::optional<Route> routeToAttract() {
    const auto start = Clock::now();
    QPointer<RootViewController> root = onMain([] {
        auto* r = new RootViewController;
        gWindow->setRootViewController(r);
        r->loadNextViewController();
        return QPointer<RootViewController>(r);
    });
    const bool shown = waitFor([start] { return PaintMoments::first(guestMoments::attractScreen, start).has_value(); });
    const auto route = onMain([start, root]() -> std::optional<Route> {
        const auto painted = PaintMoments::first(guestMoments::attractScreen, start);
        auto* guest = root ? qobject_cast<GuestExperienceRootViewController*>(root->current.data()) : nullptr;
        if (!painted || !guest || !guest->current) return std::nullopt;
        return Route{PaintMoments::seconds(start, painted->at), attractFrameOf(gWindow, guest->current->view())};
    });
    onMain([root] {
        delete root.data();
        return 0;
    });
    if (!shown) return std::nullopt;
    return route;
}

// The steady clock's reading, in nanoseconds, when this bench started the
// child; the child reads it from its environment.
const char* const spawnedAtVariable = "TOLVA_BENCH_SPAWNED_AT_NS";

// A fresh process of this program: seconds to the attract screen's first
// painted frame, as it prints them, from when this bench started it and from
// the kernel's record of its start (clock-tick resolution, so up to a tick
// early); none when it fails.
struct ChildStart {
    double fromSpawn = 0, fromKernelRecord = 0;
};
// Runs `program` with `arguments`, the bench's start time in its
// environment; its printed figures, none when it fails.
std::optional<QStringList> runStarted(const QString& program, const QStringList& arguments) {
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto spawned = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    environment.insert(QString::fromLatin1(spawnedAtVariable), QString::number(spawned));
    child.setProcessEnvironment(environment);
    child.start();
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished(5000);
        return std::nullopt;
    }
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

std::optional<ChildStart> startChildToAttract() {
    const auto figures = runStarted(gProgram, {QString::fromLatin1(startChildArgument)});
    if (!figures) return std::nullopt;
    bool ok1 = false, ok2 = false;
    const ChildStart start{figures->value(0).toDouble(&ok1), figures->value(1).toDouble(&ok2)};
    return ok1 && ok2 ? std::optional(start) : std::nullopt;
}

// The bare Qt Widgets program showing `frameFile`: seconds from its start
// to its first paint event; none when it fails.
std::optional<double> bareProgramToFrame(const QString& frameFile) {
    const auto figures = runStarted(QStringLiteral(TOLVA_BARE_START), {frameFile});
    bool ok = false;
    const double seconds = figures ? figures->value(0).toDouble(&ok) : 0;
    return ok ? std::optional(seconds) : std::nullopt;
}

void BM_StartToAttract(benchmark::State& state) {
    onMain([] {
        cacheEvent();
        return 0;
    });
    // The frame the bare program shows: the attract screen's, from one route.
    const auto first = routeToAttract();
    QTemporaryDir dir;
    const QString frameFile = dir.filePath(QStringLiteral("attract-frame"));
    if (!first || !benchattract::save(first->frame, frameFile)) {
        state.SkipWithError("the attract screen did not come");
        return;
    }
    std::vector<double> starts, kernelStarts, routes, bareStarts;
    for (auto _ : state) {
        const auto start = startChildToAttract();
        const auto bare = bareProgramToFrame(frameFile);
        const auto route = routeToAttract();
        if (!start || !route || !bare) {
            state.SkipWithError(bare ? "the attract screen did not come" : "the bare program showed no frame");
            return;
        }
        state.SetIterationTime(start->fromSpawn);
        starts.push_back(start->fromSpawn);
        kernelStarts.push_back(start->fromKernelRecord);
        routes.push_back(route->seconds);
        bareStarts.push_back(*bare);
    }
    const double drawn = bareAttractDraw(first->frame);
    state.counters["start_to_attract_ms"] = median(starts) * 1000;
    state.counters["kernel_start_to_attract_ms"] = median(kernelStarts) * 1000;
    state.counters["route_to_attract_ms"] = median(routes) * 1000;
    state.counters["bare_program_to_frame_ms"] = median(bareStarts) * 1000;
    state.counters["bare_frame_draw_ms"] = drawn * 1000;
    state.counters["frame_pictures"] = double(first->frame.pictures.size());
    state.counters["frame_texts"] = double(first->frame.texts.size());
    state.counters["start_above_bare_ms"] = (median(starts) - median(bareStarts)) * 1000;
    state.counters["ratio_to_bare"] = median(starts) / median(bareStarts);
}

// The child's side: the program's start-up with the event cached, until the
// attract screen's first painted frame; prints the seconds since the bench
// started it (since the kernel's record of its start when run by hand), then
// since the kernel's record.
int runStartChild(int argc, char** argv) {
    bool fromBench = false;
    const qlonglong spawnedAt = qgetenv(spawnedAtVariable).toLongLong(&fromBench);
    const Clock::time_point spawned =
        fromBench ? Clock::time_point(std::chrono::nanoseconds(spawnedAt)) : PaintMoments::processStart();
    // The program's own process settings (shell/main.cpp).
    prepareProgramProcess();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
    QApplication app(argc, argv);
    AppContext context;
    cacheEvent();
    platform::ui::Window window;
    window.resize(1366, 1024);
    PaintMoments::watch(&window, guestMoments::windowShown);
    window.show();
    auto* root = new RootViewController;
    window.setRootViewController(root);
    root->loadNextViewController();
    std::optional<double> seconds, kernelSeconds;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (const auto painted = PaintMoments::first(guestMoments::attractScreen)) {
            seconds = PaintMoments::seconds(spawned, painted->at);
            kernelSeconds = PaintMoments::seconds(PaintMoments::processStart(), painted->at);
            app.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(30000, &app, [&] { app.quit(); });
    app.exec();
    delete root;
    // The guest screens' camera stops, and what it sent ends, before the
    // context goes.
    if (const auto camera = Current::camera()) camera->stop();
    platform::DispatchQueue::settleBackgroundWork(std::chrono::seconds(10));
    if (!seconds) return 1;
    std::printf("%.6f %.6f\n", *seconds, *kernelSeconds);
    return 0;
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
        auto session = startCaptureSession(root, t);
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
        auto collage = session->collage.generateCollage(t, t.sizePixels, true, {}, false, false);
        benchmark::DoNotOptimize(collage);
        compose += secondsSince(s);
        s = Clock::now();
        auto jpeg = platform::encodeJpeg(*picture);
        benchmark::DoNotOptimize(jpeg);
        encode += secondsSince(s);
        pixels = qint64(picture->width()) * picture->height();
        session->removal.abort();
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

// ---- guest moments on the capture screen

// The bare steps of one photo of the camera: capture, JPEG encode and
// decode, compose into the template; seconds.
struct BareSteps {
    double capture = 0, encode = 0, decode = 0, compose = 0;
    double sum() const { return capture + encode + decode + compose; }
};

BareSteps bareSteps(const std::shared_ptr<AppleCamera>& camera, std::vector<std::shared_ptr<PhotoCaptureDelegate>>& keep,
                    const std::shared_ptr<GuestSession>& session, const Template& t) {
    BareSteps bare;
    auto s = Clock::now();
    const auto picture = takePicture(camera, keep);
    bare.capture = secondsSince(s);
    if (!picture) return bare;
    s = Clock::now();
    const auto jpeg = platform::encodeJpeg(*picture);
    bare.encode = secondsSince(s);
    s = Clock::now();
    auto decoded = jpeg ? platform::decodeImage(*jpeg) : std::nullopt;
    benchmark::DoNotOptimize(decoded);
    bare.decode = secondsSince(s);
    // A pixel under the template's size: the session's cached collage (made
    // while the photo was held) is not taken for the bare step.
    s = Clock::now();
    auto collage = session->collage.generateCollage(t, t.sizePixels - QSizeF(1, 1), false, {}, false, false);
    benchmark::DoNotOptimize(collage);
    bare.compose = secondsSince(s);
    return bare;
}

// The bare steps of a photo over the forced scene: the scene scaled to
// cover the frame and the photo (a frame of the camera's size) drawn over it
// at the frame's height; seconds.
QImage gForcedScene;
double bareSceneDraw(QSize frameSize) {
    QImage photo(1280, 960, QImage::Format_RGB32);
    photo.fill(QColor(200, 120, 90));
    const auto s = Clock::now();
    const QImage scene = gForcedScene.scaled(frameSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage person = photo.scaledToHeight(frameSize.height(), Qt::SmoothTransformation);
    QImage out(frameSize, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.drawImage(QPoint((frameSize.width() - scene.width()) / 2, (frameSize.height() - scene.height()) / 2), scene);
    p.drawImage(QPoint((frameSize.width() - person.width()) / 2, 0), person);
    p.end();
    benchmark::DoNotOptimize(out.constBits());
    return secondsSince(s);
}

void BM_GuestMoments(benchmark::State& state) {
    const auto backdrop = Backdrop(state.range(0));
    if (backdrop != Backdrop::plain && !personMatteProvider()) {
        state.SkipWithError("segmentation model not installed (scripts/bootstrap.sh)");
        return;
    }
    const Template t = benchTemplate(backdrop);
    QPointer<GuestExperienceRootViewController> root = guestRoot(0);
    const auto camera = onMain([] { return Current::camera(); });
    if (!camera) {
        state.SkipWithError("no built-in camera");
        onMain([root] {
            delete root.data();
            return 0;
        });
        return;
    }
    std::vector<std::shared_ptr<PhotoCaptureDelegate>> delegates;
    std::vector<double> flashToStored, storedToReview, storedToComposed;
    BareSteps bare;
    int runs = 0;
    for (auto _ : state) {
        auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "bench-gallery", kEvent,
                                          EventSettings::CaptureType::photo, t, false, std::nullopt);
        const auto since = Clock::now();
        onMain([session, root] {
            Current::setGuestSession(session);
            root->setState(GuestExperienceRootViewController::GuestState::capture(), true);
            return 0;
        });
        // The composed picture the review shows: when the collage made while
        // the photo is held is ready, from the stored photo's first frame.
        const bool held = waitFor([since] { return PaintMoments::first(guestMoments::storedPhoto, since).has_value(); }, 60);
        std::optional<Clock::time_point> composedAt;
        for (const auto limit = Clock::now() + std::chrono::seconds(30); held && !composedAt && Clock::now() < limit;) {
            if (session->collage.madeAhead(t, false)) composedAt = Clock::now();
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const bool reviewed = waitFor([since] { return PaintMoments::first(guestMoments::review, since).has_value(); }, 60);
        // The moments belong to the main thread.
        const auto flashStored =
            onMain([since] { return PaintMoments::between(guestMoments::flash, guestMoments::storedPhoto, since); });
        const auto storedReview =
            onMain([since] { return PaintMoments::between(guestMoments::storedPhoto, guestMoments::review, since); });
        const auto storedAt = onMain([since] { return PaintMoments::first(guestMoments::storedPhoto, since); });
        if (!reviewed || !flashStored || !storedReview || !storedAt) {
            state.SkipWithError("the guest did not see each moment");
            break;
        }
        if (!composedAt) {
            state.SkipWithError("no collage was made while the photo was held");
            break;
        }
        storedToComposed.push_back(PaintMoments::seconds(storedAt->at, *composedAt));
        state.SetIterationTime(*flashStored);
        flashToStored.push_back(*flashStored);
        storedToReview.push_back(*storedReview);

        state.PauseTiming();
        const BareSteps b = bareSteps(camera, delegates, session, t);
        bare.capture += b.capture;
        bare.encode += b.encode;
        bare.decode += b.decode;
        bare.compose += b.compose;
        ++runs;
        endSessionAtHome(root, session);
        state.ResumeTiming();
    }
    const double n = std::max(1, runs);
    const double hold = GuestExperienceCaptureViewController::photoPreviewSeconds;
    state.counters["flash_to_stored_photo_ms"] = median(flashToStored) * 1000;
    state.counters["stored_photo_to_review_ms"] = median(storedToReview) * 1000;
    state.counters["hold_ms"] = hold * 1000;
    state.counters["review_after_hold_ms"] = (median(storedToReview) - hold) * 1000;
    state.counters["composed_before_hold_end_ms"] = (hold - median(storedToComposed)) * 1000;
    state.counters["bare_capture_ms"] = bare.capture / n * 1000;
    state.counters["bare_encode_ms"] = bare.encode / n * 1000;
    state.counters["bare_decode_ms"] = bare.decode / n * 1000;
    state.counters["bare_compose_ms"] = bare.compose / n * 1000;
    // The collage is composed after the stored photo is shown: no step of it.
    state.counters["flash_to_stored_ratio_to_bare"] = median(flashToStored) / ((bare.sum() - bare.compose) / n);
    onMain([root] {
        delete root.data();
        return 0;
    });
}

// ---- the review of a forced scene

// A photo of a person (the camera's own pictures hold none the segmentation
// finds), through the photo path with its cut-out as a scene needs, into the
// session; the hold (the Part's 1.5 s, with what the capture screen starts
// in it), then from the hold's end (the root applying the forced scene) to
// the review's first painted frame. Bare steps: decoding the photo, the
// photo scaled and drawn over the scene, the result encoded.
void BM_ForcedSceneReview(benchmark::State& state) {
    if (!personMatteProvider()) {
        state.SkipWithError("segmentation model not installed (scripts/bootstrap.sh)");
        return;
    }
    const Template t = benchTemplate(Backdrop::forcedScene);
    const auto figure = testsupport::personPicture(cv::Size(1280, 960), testsupport::FigureBackground::plainGrey);
    cv::Mat rgb;
    cv::cvtColor(figure.bgr, rgb, cv::COLOR_BGR2RGB);
    const QImage photo =
        QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
    QPointer<GuestExperienceRootViewController> root = guestRoot(0);
    ImageProcessor processor(true);
    std::vector<double> reviews;
    double decode = 0, draw = 0, encode = 0;
    int readyAtHoldEnd = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = startCaptureSession(root, t);
        ImageProcessor::CGImageInput input;
        input.cgImage = photo;
        input.createMaskData = true;
        const auto out = processor.processSync(input, false);
        if (!out || !out->imageData || !out->maskImageData) {
            state.SkipWithError("the photo path gave no photo with its cut-out");
            break;
        }
        QSemaphore stored;
        session->mediaProduced(out->imageData, out->maskImageData, out->size, std::nullopt, std::nullopt, false, t.id,
                               [&stored](GuestSessionFile::Ptr, std::optional<QImage>) { stored.release(); });
        if (!stored.tryAcquire(1, 30000) || !session->canUsePortraitVideo() || !session->singleScene()) {
            state.SkipWithError("no forced scene to apply");
            break;
        }
        // The hold: the stored photo is shown for its time, and the forced
        // scene's pictures are made meanwhile, as the capture screen has it.
        session->variants.makeForcedSceneAhead();
        std::this_thread::sleep_for(std::chrono::duration<double>(GuestExperienceCaptureViewController::photoPreviewSeconds));
        readyAtHoldEnd += session->guestSessionDispatchGroup.count() == 0 ? 1 : 0;
        state.ResumeTiming();

        const auto since = Clock::now();
        onMain([root] {
            root->applyScenePrepareGifGoToPreview();
            return 0;
        });
        const bool reviewed = waitFor([since] { return PaintMoments::first(guestMoments::review, since).has_value(); }, 60);
        const auto shown = onMain([since] { return PaintMoments::first(guestMoments::review, since); });
        if (!reviewed || !shown) {
            state.SkipWithError("the review did not come");
            break;
        }
        const double seconds = PaintMoments::seconds(since, shown->at);
        state.SetIterationTime(seconds);
        reviews.push_back(seconds);

        state.PauseTiming();
        auto s = Clock::now();
        auto decoded = platform::decodeImage(out->imageData->first);
        benchmark::DoNotOptimize(decoded);
        decode += secondsSince(s);
        draw += bareSceneDraw(t.sizePixels.toSize());
        s = Clock::now();
        auto jpeg = platform::encodeJpeg(photo);
        benchmark::DoNotOptimize(jpeg);
        encode += secondsSince(s);
        endSessionAtHome(root, session);
        state.ResumeTiming();
    }
    const double n = double(std::max<size_t>(1, reviews.size()));
    const double bare = (decode + draw + encode) / n;
    state.counters["hold_end_to_review_ms"] = median(reviews) * 1000;
    state.counters["bare_decode_ms"] = decode / n * 1000;
    state.counters["bare_scene_draw_ms"] = draw / n * 1000;
    state.counters["bare_encode_ms"] = encode / n * 1000;
    state.counters["ratio_to_bare"] = bare > 0 ? median(reviews) / bare : 0;
    state.counters["scene_made_in_the_hold"] = double(readyAtHoldEnd) / n;
    onMain([root] {
        delete root.data();
        return 0;
    });
}

}  // namespace

BENCHMARK(BM_ForcedSceneReview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(10, 1));
BENCHMARK(BM_StartToAttract)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(20, 1));
BENCHMARK(BM_ShutterToReview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(10, 1));
BENCHMARK(BM_GuestMoments)->Arg(int(Backdrop::plain))->Arg(int(Backdrop::cutOut))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(10, 1));

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    if (argc > 1 && std::strcmp(argv[1], startChildArgument) == 0) return runStartChild(argc, argv);
    QApplication app(argc, argv);
    gProgram = QCoreApplication::applicationFilePath();
    AppContext context;
    CIFilterVendor::registerFilters();
    if (!platform::ml::modelFile(platform::ml::PersonSegmenter::squareModelName).isEmpty())
        setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) { return segmentedPersonMatte(image); });
    // The forced scene's picture, where the asset lookup finds it.
    QTemporaryDir sceneDir;
    gForcedScene = QImage(1920, 1080, QImage::Format_RGB32);
    {
        QPainter p(&gForcedScene);
        QLinearGradient g(0, 0, 1920, 1080);
        g.setColorAt(0, QColor(30, 120, 220));
        g.setColorAt(1, QColor(240, 210, 120));
        p.fillRect(gForcedScene.rect(), g);
    }
    const QString scenePath = sceneDir.filePath(QStringLiteral("bench-scene.png"));
    gForcedScene.save(scenePath);
    LocalAssetSeam::setLocalUrlLookup([scenePath](const QString& path) -> std::optional<QUrl> {
        if (path != kForcedScenePath) return std::nullopt;
        return QUrl::fromLocalFile(scenePath);
    });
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
    LocalAssetSeam::setLocalUrlLookup({});
    setPersonMatteProvider({});
    return rc;
}
