// makeCommandData for "SET {{uint8-r}},{{uint8-g}},{{uint8-b}}\r\n" with
// 255, 128, 0 written one part at a time, beside a hand-written encoder that
// makes the same seven byte strings.

#include "common/SmokeRun.h"
#include "peripherals/TolvaCommandTemplate.h"
#include "peripherals/TolvaDeviceProfileDoc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace tolva;

// Checks that makeCommandData and handWritten give equal lists for one fixed command, then times
// both and reports the cost ratio. handWritten is thus both the expected answer and the yardstick.
// Each side runs the same number of times through seconds, in the same iteration.
QList<QByteArray> handWritten(const QStringList& values) {
    QList<QByteArray> out;
    out.reserve(7);
    out.append(QByteArrayLiteral("SET "));
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint v = values[i].toUInt(&ok);
        // Text that does not parse, or a value above 255, becomes a zero byte: "128" gives 0x80,
        // "300" gives 0x00.
        out.append(QByteArray(1, char(ok && v <= 255 ? v : 0)));
        if (i < 2) out.append(QByteArrayLiteral(","));
    }
    out.append(QByteArrayLiteral("\r\n"));
    return out;
}

// Mean seconds per call. One timer spans the whole loop, so its own cost is spread over the
// repeats, which must not be zero.
template <class F>
double seconds(int repeats, F&& f) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i) f();
    return double(timer.nsecsElapsed()) / 1e9 / repeats;
}

void BM_SevenWriteCommand(benchmark::State& state) {
    // The doubled backslashes leave \r\n as four plain characters in the template, which must come
    // out as CR and LF to equal handWritten.
    const QString commandTemplate = QStringLiteral("SET {{uint8-r}},{{uint8-g}},{{uint8-b}}\\r\\n");
    const QStringList values{QStringLiteral("255"), QStringLiteral("128"), QStringLiteral("0")};
    TolvaDeviceProfileDoc profile;
    profile.writesVariablesIndividually = true;
    if (makeCommandData(values, profile, commandTemplate) != handWritten(values)) {
        state.SkipWithError("the two encoders disagree");
        return;
    }
    double builder = 0;
    double anchor = 0;
    for (auto _ : state) {
        const int n = benchsmoke::size(20000, 10);
        builder = seconds(n, [&] { benchmark::DoNotOptimize(makeCommandData(values, profile, commandTemplate)); });
        anchor = seconds(n, [&] { benchmark::DoNotOptimize(handWritten(values)); });
        state.SetIterationTime(builder);
    }
    // Both times are overwritten in each iteration, so these counters describe the last one.
    state.counters["builder_us"] = builder * 1e6;
    state.counters["hand_written_us"] = anchor * 1e6;
    state.counters["ratio_vs_hand_written"] = builder / anchor;
}

}  // namespace

BENCHMARK(BM_SevenWriteCommand)->UseManualTime()->Iterations(benchsmoke::size(5, 1))->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
