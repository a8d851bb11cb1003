// The address pattern on what a guest can type: an ordinary address, and
// 10,000 characters made to make a backtracking matcher stall ("a-a-a-..."
// after the at sign, and a long local part without one). Goal: linear in the
// text, no stall. Anchor in the same run: a plain pattern that only checks
// for one at sign between other characters, over the same text.
#include "common/SmokeRun.h"
#include "support/EmailAddressPattern.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

using namespace tolva;

namespace {

QString adversarial(int kind) {
    QString text;
    switch (kind) {
    case 0: return QStringLiteral("first.last+tag@sub.example.co.uk");
    case 1:
        text = QStringLiteral("guest@");
        while (text.size() < 10000) text += QStringLiteral("a-");
        return text + QStringLiteral("!");
    default:
        while (text.size() < 10000) text += QStringLiteral("a.");
        return text + QStringLiteral("@");
    }
}

void BM_EmailPattern(benchmark::State& state) {
    const QString text = adversarial(int(state.range(0)));
    static const QRegularExpression plain(QStringLiteral("^[^@]+@[^@]+$"));
    // Both patterns compiled before timing.
    matchesEmailAddressPattern(text);
    benchmark::DoNotOptimize(plain.match(text).hasMatch());
    double pattern = 0, anchor = 0;
    long runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(matchesEmailAddressPattern(text));
        const double a = double(t.nsecsElapsed()) / 1e9;
        t.restart();
        benchmark::DoNotOptimize(plain.match(text).hasMatch());
        const double b = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(a);
        pattern += a;
        anchor += b;
        ++runs;
    }
    state.counters["pattern_s"] = pattern / double(runs);
    state.counters["plain_scan_s"] = anchor / double(runs);
    state.counters["ratio_vs_plain"] = anchor > 0 ? pattern / anchor : 0;
}
BENCHMARK(BM_EmailPattern)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(benchsmoke::size(50, 1))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
