// Boomerang of a 3 s 1080p clip and eased slow motion of 60 1080p frames,
// through the program's movie routines and through the ffmpeg program:
// once with one ffmpeg run per step (split, slow-down, reversal, join) and
// once as a single filter graph. The anchor is the single graph: one decode
// of the source and one encode with the program's codec settings, the least
// a peer does for the same movie. Reports the medians of the runs' seconds
// and the ratios program / ffmpeg graph and program / ffmpeg steps.
#include "services/AppContext.h"
#include "common/Median.h"
#include "common/SmokeRun.h"
#include "platform/media/MovieInfo.h"
#include "testsupport/media/MediaClips.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/VideoUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace tolva;
using benchcommon::median;

namespace {

QTemporaryDir& work() {
    static QTemporaryDir dir;
    return dir;
}

QString path(const QString& name) { return work().filePath(name); }

// 1080p, 30 fps, frame index strip over a moving gradient so that the encoder
// has real work.
const QString& input(int frames) {
    static std::map<int, QString> made;
    auto it = made.find(frames);
    if (it != made.end())
        return it->second;
    const QString p = path(QString("input-%1.mp4").arg(frames));
    testsupport::ClipSpec spec;
    spec.frames = frames;
    spec.fps = 30;
    spec.size = benchsmoke::size(QSize(1920, 1080), QSize(320, 180));
    if (!testsupport::makeClip(p, spec))
        std::abort();
    return made.emplace(frames, p).first->second;
}

bool ffmpeg(const QString& args) {
    const QString cmd = "ffmpeg -nostdin -loglevel error -y " + args;
    return std::system(cmd.toUtf8().constData()) == 0;
}

// The codec settings of the program's writers.
const QString x264 = "-c:v libx264 -preset veryfast -profile:v high -level 4.1 -pix_fmt yuv420p";
const QString x265 = "-c:v libx265 -preset veryfast -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p";

// The program's eased re-timing as an ffmpeg setpts expression.
QString easeExpr(int n, double seconds, double extra) {
    const double a = seconds / n;
    return QString("setpts='(N*%1+(2.25*(1-N/%2)*pow(N/%2\\,2)+pow(N/%2\\,3))*%3)/TB'").arg(a).arg(n).arg(extra);
}

// Marks a job done from any thread and wakes the main thread's wait.
void markDone(std::atomic<bool>& done) {
    done = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Serves the main thread's events without spinning (a spinning wait takes a
// core from the job it times) until `done`; a job that never answers within
// ten minutes stops the bench.
void runUntil(const std::atomic<bool>& done) {
    QDeadlineTimer limit(std::chrono::minutes(10));
    QTimer wake;
    wake.start(1000);
    while (!done) {
        if (limit.hasExpired())
            std::abort();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

double programBoomerang() {
    auto utils = std::make_shared<VideoUtils>();
    auto queue = platform::DispatchQueue::serial("bench");
    std::atomic<bool> done{false}, ok{false};
    QElapsedTimer t;
    t.start();
    utils->boomerangVideo(nullptr, MovieAsset::url(QUrl::fromLocalFile(input(90))), QUrl::fromLocalFile(path("boom.mp4")),
                          queue, true, std::nullopt, std::nullopt, "bench", false, [&](bool r) {
                              ok = r;
                              markDone(done);
                          });
    runUntil(done);
    if (!ok)
        std::abort();
    return t.nsecsElapsed() / 1e9;
}

double ffmpegBoomerangPerStep() {
    const QString in = input(90);
    const double d = 3.0, L = 1.0;
    const int n2 = 60;  // frames of the second segment
    const double extra = std::max(1.0, n2 / 24.0 - d);
    QElapsedTimer t;
    t.start();
    bool ok = ffmpeg(QString("-i %1 -t %2 -an %3 %4").arg(in).arg(L).arg(x264, path("f-s0.mp4"))) &&
              ffmpeg(QString("-ss %2 -i %1 -an %3 %4").arg(in).arg(L).arg(x264, path("f-s1.mp4")));
    std::atomic<bool> branch{true};
    std::thread second([&] {
        branch = ffmpeg(QString("-i %1 -vf %2 -fps_mode passthrough %3 %4")
                            .arg(path("f-s1.mp4"), easeExpr(n2, d - L, extra), x264, path("f-s2.mp4"))) &&
                 ffmpeg(QString("-i %1 -vf reverse %2 %3").arg(path("f-s2.mp4"), x264, path("f-s3.mp4")));
    });
    ok = ok && ffmpeg(QString("-i %1 -vf reverse %2 %3").arg(path("f-s0.mp4"), x264, path("f-s4.mp4")));
    second.join();
    QFile list(path("f-list.txt"));
    list.open(QIODevice::WriteOnly);
    for (const char* p : {"f-s0.mp4", "f-s2.mp4", "f-s3.mp4", "f-s4.mp4"})
        list.write(QString("file '%1'\n").arg(path(p)).toUtf8());
    list.close();
    ok = ok && branch &&
         ffmpeg(QString("-f concat -safe 0 -i %1 -vf fps=24 %2 %3").arg(path("f-list.txt"), x265, path("f-boom.mp4")));
    if (!ok)
        std::abort();
    return t.nsecsElapsed() / 1e9;
}

double ffmpegBoomerangGraph() {
    const QString in = input(90);
    const double extra = std::max(1.0, 60 / 24.0 - 3.0);
    const QString graph =
        QString("[0:v]split=2[a][b];[a]trim=0:1,setpts=PTS-STARTPTS,split=2[f1][f1c];"
                "[b]trim=start=1,setpts=PTS-STARTPTS,%1,split=2[f2][f2c];[f2c]reverse[r2];[f1c]reverse[r1];"
                "[f1][f2][r2][r1]concat=n=4:v=1:a=0,fps=24[out]")
            .arg(easeExpr(60, 2.0, extra));
    QElapsedTimer t;
    t.start();
    if (!ffmpeg(QString("-i %1 -filter_complex \"%2\" -map [out] %3 %4").arg(in, graph, x265, path("g-boom.mp4"))))
        std::abort();
    return t.nsecsElapsed() / 1e9;
}

double programSlowMotion() {
    auto utils = std::make_shared<VideoUtils>();
    auto queue = platform::DispatchQueue::serial("bench");
    std::atomic<bool> done{false}, ok{false};
    QElapsedTimer t;
    t.start();
    utils->addEasedOutDelays(nullptr, QUrl::fromLocalFile(input(60)), QUrl::fromLocalFile(path("slow.mp4")), queue,
                             [&](bool r) {
                                 ok = r;
                                 markDone(done);
                             },
                             2.0, 0.5);
    runUntil(done);
    if (!ok)
        std::abort();
    return t.nsecsElapsed() / 1e9;
}

QString slowFilter() {
    return easeExpr(60, 2.0, std::max(1.0, 60 / 24.0 - 2.0)) + ",tpad=stop_mode=clone:stop_duration=0.5";
}

double ffmpegSlowMotion() {
    QElapsedTimer t;
    t.start();
    if (!ffmpeg(QString("-i %1 -vf \"%2\" -fps_mode vfr %3 %4").arg(input(60), slowFilter(), x264, path("f-slow.mp4"))))
        std::abort();
    return t.nsecsElapsed() / 1e9;
}

// The seconds of each run of the program and of both anchors.
struct Runs {
    std::vector<double> program, steps, graph;
};

// Medians of the runs, so that one slow run on a busy machine moves nothing.
void report(benchmark::State& state, const Runs& runs) {
    const double seconds = median(runs.program), anchor = median(runs.steps), graph = median(runs.graph);
    state.counters["program_s"] = seconds;
    state.counters["ffmpeg_steps_s"] = anchor;
    state.counters["ffmpeg_graph_s"] = graph;
    state.counters["ratio_vs_ffmpeg_steps"] = seconds / anchor;
    state.counters["ratio_vs_ffmpeg_graph"] = seconds / graph;
}

void BM_Boomerang3s1080p(benchmark::State& state) {
    input(90);
    Runs runs;
    for (auto _ : state) {
        runs.steps.push_back(ffmpegBoomerangPerStep());
        runs.graph.push_back(ffmpegBoomerangGraph());
        runs.program.push_back(programBoomerang());
        state.SetIterationTime(runs.program.back());
    }
    report(state, runs);
}
BENCHMARK(BM_Boomerang3s1080p)->UseManualTime()->Iterations(benchsmoke::size(3, 1))->Unit(benchmark::kSecond);

void BM_SlowMotion60Frames1080p(benchmark::State& state) {
    input(60);
    Runs runs;
    for (auto _ : state) {
        // The slow motion is one step, so its graph and its step are the same run.
        runs.steps.push_back(ffmpegSlowMotion());
        runs.graph.push_back(runs.steps.back());
        runs.program.push_back(programSlowMotion());
        state.SetIterationTime(runs.program.back());
    }
    report(state, runs);
}
BENCHMARK(BM_SlowMotion60Frames1080p)->UseManualTime()->Iterations(benchsmoke::size(3, 1))->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The movie routines read the device settings of the current context, as in the program.
    tolva::AppContext context;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
