// A 1080p BGRA live frame: segmentation (landscape model) plus the composite
// of the person over a scene, against the anchor, a bare copy of the frame.
// Everything on one core. Reports frames per second and the ratio to the copy.
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "testsupport/ml/PersonFigures.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using platform::ml::PersonSegmenter;

namespace {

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
    for (auto _ : state) {
        frame().copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SegmentAndComposite(benchmark::State& state)
{
    auto segmenter = PersonSegmenter::standard();
    if (!segmenter) {
        state.SkipWithError("segmentation model not installed (scripts/bootstrap.sh)");
        return;
    }
    cv::Mat scene(kFrame, CV_8UC4, cv::Scalar(40, 120, 200, 255));
    cv::Mat out;
    for (auto _ : state) {
        const auto matte = segmenter->personMatte(frame());
        if (matte) PersonSegmenter::compositeOverBackground(frame(), *matte, scene, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareFrameCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SegmentAndComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the ratio of the two runs after they are done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median where repetitions are aggregated.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.benchmark_name().find("BareFrameCopy") != std::string::npos) copy_ = seconds;
            else if (copy_ > 0) frame_ = seconds;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (copy_ > 0 && frame_ > 0)
            std::printf("segmentation + composite per 1080p frame: %.2f ms (%.1f fps), %.0f× the bare frame copy (%.3f ms)\n", frame_ * 1e3,
                        1.0 / frame_, frame_ / copy_, copy_ * 1e3);
    }

private:
    double copy_ = 0, frame_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
