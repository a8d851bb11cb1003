// Frames of the synthetic camera (1024x680) rendered on a source thread and
// handed to a shown live-view view, as the camera's output queue does: the
// look, the frame-size report, the synchronous hop to the main thread and
// the image assignment, with the main thread painting the view. The camera's
// own painting is the source's work, not the view's: a ring of frames is
// painted before the timed loop, each a buffer of its own as a camera hands
// out. Everything is pinned to one core. The anchor is a bare copy of the
// same frame (the least a view can do with a frame it is handed); the ratio
// is frame time over copy time.

#include "services/AppContext.h"
#include "capture/VideoPreviewView.h"
#include "common/SmokeRun.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/DispatchQueue.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <thread>

using namespace tolva;

namespace {

constexpr QSize kFrame(1024, 680);
tolva::VideoPreviewView* gView = nullptr;

double copySecondsPerFrame(const QImage& frame) {
    QImage target(frame.size(), frame.format());
    const auto start = std::chrono::steady_clock::now();
    const int n = benchsmoke::size(2000, 10);
    for (int i = 0; i < n; ++i) {
        std::memcpy(target.bits(), frame.constBits(), size_t(frame.sizeInBytes()));
        benchmark::DoNotOptimize(target.bits());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_LiveViewFrames(benchmark::State& state) {
    const bool look = state.range(0) != 0;
    auto camera = platform::capture::SyntheticCamera::make(3);
    const auto feed = gView->feed();
    platform::DispatchQueue::main()->sync([&] {
        gView->setFilterType(look ? std::optional(ImageFilter::FilterType::blackAndWhiteNatural) : std::nullopt);
    });
    // Painted ahead; the view only reads the frames, so none is copied.
    std::vector<QImage> frames(size_t(benchsmoke::size(32, 2)));
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i] = QImage(kFrame, QImage::Format_RGB32);
        camera->renderFrameInto(qint64(i), frames[i]);
    }
    size_t index = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const QImage& frame = frames[index++ % frames.size()];
        feed->liveviewSize(QSizeF(frame.size()));
        feed->showLiveviewPixelBuffer(frame);
    }
    const double perFrame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    const double copy = copySecondsPerFrame(frames.front());
    state.counters["fps"] = 1.0 / perFrame;
    state.counters["copy_fps"] = 1.0 / copy;
    state.counters["layout_passes"] = platform::DispatchQueue::main()->syncResult([] { return gView->layoutPassCount(); });
    state.SetLabel(look ? "look blackAndWhiteNatural" : "no look");
    state.counters["ratio_to_copy"] = perFrame / copy;
}
BENCHMARK(BM_LiveViewFrames)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(benchsmoke::size(2.0, 0.01));

}  // namespace

int main(int argc, char** argv) {
    // The first core this process may use (a core kept for other work stays
    // untouched); every thread made from here on inherits it.
    cpu_set_t allowed, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    QWidget window;
    window.resize(kFrame);
    gView = new VideoPreviewView(QStringLiteral("bench"), &window);
    gView->setGeometry(QRect(QPoint(0, 0), kFrame));
    window.show();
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
