// The e-mail check of the actions card on 10 000 characters of input built
// to make a backtracking matcher work hard (goal: no catastrophic
// backtracking, a small multiple of a linear pass). Anchor in the same run:
// one plain linear scan of the same text that classifies every character.
#include "common/SmokeRun.h"
#include "guest/GuestExperienceActionsCardViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace tolva;

namespace {

using Card = GuestExperienceActionsCardViewController;

struct Input {
    const char* name;
    QString text;
};

std::vector<Input> inputs() {
    const int n = 10000;
    return {
        {"dashes, no at", QString("a-").repeated(n / 2)},
        {"dashes after at", "a@" + QString("a-").repeated((n - 2) / 2)},
        {"dotted labels ending badly", "a@" + QString("a.").repeated((n - 3) / 2) + "-"},
        {"long label no dot", "a@" + QString("a").repeated(n - 3) + "-"},
        {"local dots, no at", QString("a.").repeated(n / 2)},
        {"quoted, unclosed", "\"" + QString("a").repeated(n - 1)},
        {"domain literal, unclosed", "a@[a:" + QString("a").repeated(n - 5)},
    };
}

// The anchor: one pass over the text, as a hand-written check would make.
int linearScan(const QString& text) {
    int letters = 0;
    for (const QChar c : text) letters += (c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'@') ? 1 : 0;
    return letters;
}

template <class F>
double seconds(int repeats, F&& f) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i) f();
    return double(timer.nsecsElapsed()) / 1e9 / repeats;
}

void BM_EmailCheckWorstCase(benchmark::State& state) {
    const std::vector<Input> all = inputs();
    double worstRatio = 0;
    double worstSeconds = 0;
    for (auto _ : state) {
        for (const Input& input : all) {
            volatile int sink = 0;
            const double anchor = seconds(benchsmoke::size(200, 2), [&] { sink = sink + linearScan(input.text); });
            const double check = seconds(benchsmoke::size(20, 1), [&] { sink = sink + int(Card::validateEmail(input.text).has_value()); });
            worstRatio = std::max(worstRatio, check / anchor);
            worstSeconds = std::max(worstSeconds, check);
        }
        state.SetIterationTime(worstSeconds);
    }
    state.counters["worst_check_ms"] = worstSeconds * 1000;
    state.counters["ratio_vs_linear_scan"] = worstRatio;
}
}  // namespace

BENCHMARK(BM_EmailCheckWorstCase)->UseManualTime()->Iterations(benchsmoke::size(3, 1))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
