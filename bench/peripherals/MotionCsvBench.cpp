// The CSV text of a 60 s motion recording at 200 samples per second (12,000
// rows of the four kinds, 150 000 numbers), beside std::to_chars of the same
// doubles joined by commas and line feeds.

#include "common/SmokeRun.h"
#include "peripherals/MotionDatum.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tolva;

// Times MotionDatum::csvBytes on a synthetic recording against a bare to_chars loop over the same
// numbers. The numbers are recovered by parsing each row's own CSV text, so the anchor prints what
// the formatter printed, less the first field. That preparation happens before the timed loop;
// inside it, both texts are built once per iteration and only the formatter's time counts as the
// iteration time.
std::vector<MotionDatum> recording(int rows) {
    std::vector<MotionDatum> data;
    data.reserve(std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        const double t = 1000.0 + i * 0.005;
        const double s = std::sin(i * 0.01);
        switch (i % 4) {
        case 0: data.emplace_back(platform::AccelerometerData{t, {s * 0.01, -0.98 + s * 1e-3, 0.0213 * s}}); break;
        case 1: {
            platform::DeviceMotion d;
            d.timestamp = t;
            d.rotationRate = {s, -s * 0.5, 1e-5 * s};
            d.userAcceleration = {0.001 * s, 0.0, -0.25};
            d.attitude = {0.1 + s, -0.2, 3.14159 * s};
            data.emplace_back(d);
            break;
        }
        case 2: data.emplace_back(platform::GyroData{t, {0.5 * s, 0.0, -1.0}}); break;
        default: data.emplace_back(platform::MagnetometerData{t, {20.5 + s, -4.25, 45.0}}); break;
        }
    }
    return data;
}

// The same numbers as plain shortest to_chars text.
std::string anchorText(const std::vector<double>& numbers, const std::vector<int>& perRow) {
    std::string out;
    // The shortest form of a double takes at most 24 characters, which also keeps the 32-byte
    // buffer large enough for each number.
    out.reserve(numbers.size() * 24);
    char buffer[32];
    std::size_t k = 0;
    for (const int n : perRow) {
        for (int j = 0; j < n; ++j) {
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, numbers[k++]);
            out.append(buffer, r.ptr);
            // A row of three numbers ends up as "a,b,c" and a line feed; a row with a count of
            // zero writes nothing.
            out.push_back(j + 1 < n ? ',' : '\n');
        }
    }
    return out;
}

template <class F>
double seconds(F&& f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_MotionCsv(benchmark::State& state) {
    const int rows = benchsmoke::size(12000, 40);
    const std::vector<MotionDatum> data = recording(rows);
    // The numbers each row writes, in row order.
    std::vector<double> numbers;
    std::vector<int> perRow;
    // front() needs a non-empty recording, which holds because even a smoke run asks for 40 rows.
    const double start = data.front().timestamp();
    for (const MotionDatum& d : data) {
        const QStringList fields = d.csvRow(start).split(',');
        // Field 0 is left out of both the count and the numbers. The counts must add up to
        // numbers.size(), since anchorText advances through the numbers by them without a bounds
        // check.
        perRow.push_back(int(fields.size()) - 1);
        for (int j = 1; j < fields.size(); ++j) numbers.push_back(fields[j].toDouble());
    }
    double formatter = 0, anchor = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Declared outside the timed lambdas, so freeing the strings is not measured.
        std::string text, plain;
        formatter = seconds([&] { text = MotionDatum::csvBytes(data); });
        anchor = seconds([&] { plain = anchorText(numbers, perRow); });
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(plain.data());
        bytes = text.size();
        state.SetIterationTime(formatter);
    }
    state.counters["rows"] = rows;
    state.counters["csv_bytes"] = double(bytes);
    state.counters["csv_ms"] = formatter * 1e3;
    state.counters["to_chars_ms"] = anchor * 1e3;
    state.counters["ratio_vs_to_chars"] = formatter / anchor;
}

}  // namespace

BENCHMARK(BM_MotionCsv)->UseManualTime()->Iterations(benchsmoke::size(10, 1))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
