// A 1080p BGRA live frame: segmentation (landscape model) plus the composite
// of the person over a scene, against the anchor, a bare copy of the frame
// in the same run. Everything on one core. Reports frames per second and the
// ratio to the copy.
#include "common/SmokeRun.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "testsupport/ml/PersonFigures.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using platform::ml::PersonSegmenter;

namespace {

using BenchClock = std::chrono::steady_clock;
double secondsSince(BenchClock::time_point start) { return std::chrono::duration<double>(BenchClock::now() - start).count(); }

const cv::Size kFrame(1920, 1080);

cv::Mat& frame()
{
    static cv::Mat bgra = [] {
        cv::Mat out;
        cv::cvtColor(testsupport::personPicture(kFrame, testsupport::FigureBackground::busy).bgr, out, cv::COLOR_BGR2BGRA);
        return out;
    }();
    return bgra;
}


void BM_BareFrameCopy(benchmark::State& state)
{
    cv::Mat copy(kFrame, CV_8UC4);
    frame().copyTo(copy);  // the frame is drawn once, outside the timing
    for (auto _ : state) {
        frame().copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Each frame's segmentation and composite is timed beside a bare copy of the
// same frame in the same iteration; the ratio is of the sums.
void BM_SegmentAndComposite(benchmark::State& state)
{
    auto segmenter = PersonSegmenter::standard();
    if (!segmenter) {
        state.SkipWithError("segmentation model not installed (scripts/bootstrap.sh)");
        return;
    }
    cv::Mat scene(kFrame, CV_8UC4, cv::Scalar(40, 120, 200, 255));
    cv::Mat out, copy(kFrame, CV_8UC4);
    // One frame before the timing: the model's first run sets up its layers.
    if (const auto matte = segmenter->personMatte(frame())) PersonSegmenter::compositeOverBackground(frame(), *matte, scene, out);
    frame().copyTo(copy);
    double frameSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        frame().copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
        benchmark::ClobberMemory();
        copySeconds += secondsSince(start);
        start = BenchClock::now();
        const auto matte = segmenter->personMatte(frame());
        if (matte) PersonSegmenter::compositeOverBackground(frame(), *matte, scene, out);
        benchmark::DoNotOptimize(out.data);
        const double s = secondsSince(start);
        frameSeconds += s;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["frame_ms"] = frameSeconds / n * 1e3;
    state.counters["fps"] = n / frameSeconds;
    state.counters["bare_copy_ms"] = copySeconds / n * 1e3;
    state.counters["ratio_to_copy"] = frameSeconds / copySeconds;
}

BENCHMARK(BM_BareFrameCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SegmentAndComposite)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cv::setNumThreads(1);
    if (!PersonSegmenter::standard()) {
        std::fprintf(stderr, "segmentation model not installed (scripts/bootstrap.sh)\n");
        return benchsmoke::notInstalled;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
