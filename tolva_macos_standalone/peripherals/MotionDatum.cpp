/*
 * Turns motion samples into CSV text. csvBytes() writes the header, takes the first sample's
 * timestamp as time zero and lets each datum append its own row through appendCsvRow(); the
 * QString variants only convert the finished bytes.
 */
#include "peripherals/MotionDatum.h"

#include <charconv>
#include <cmath>

namespace tolva {

void appendCsvNumber(std::string& out, double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    // NaN and infinity fail both range tests, so they take the scientific branch, where to_chars
    // writes plain "nan" or "inf".
    const bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    const std::string_view text(buffer, std::size_t(result.ptr - buffer));
    out.append(text);
    // Shortest fixed notation drops the fraction of whole values: 3 comes out as "3" and becomes
    // "3.0" here.
    if (fixed && std::isfinite(value) && text.find('.') == std::string_view::npos) out.append(".0");
}

std::string csvNumber(double value) {
    std::string out;
    appendCsvNumber(out, value);
    return out;
}

namespace {

void appendVector(std::string& out, const platform::MotionVector& v) {
    for (const double value : {v.x, v.y, v.z}) {
        out.push_back(',');
        appendCsvNumber(out, value);
    }
}

}  // namespace

double MotionDatum::timestamp() const {
    return std::visit([](const auto& s) { return s.timestamp; }, sample_);
}

void MotionDatum::appendCsvRow(std::string& out, double startTimestamp) const {
    // Indexed by the variant's position, so the letters must stay in the order of the alternatives
    // in Sample.
    static constexpr char letters[] = {'A', 'D', 'G', 'M'};
    out.push_back(letters[sample_.index()]);
    out.push_back(',');
    appendCsvNumber(out, timestamp() - startTimestamp);
    if (const auto* a = std::get_if<platform::AccelerometerData>(&sample_)) appendVector(out, a->acceleration);
    if (const auto* d = std::get_if<platform::DeviceMotion>(&sample_)) {
        // A device motion row fills all nine value columns; the other sensors fill three and end
        // there, shorter than the header.
        appendVector(out, d->rotationRate);
        appendVector(out, d->userAcceleration);
        appendVector(out, {d->attitude.pitch, d->attitude.roll, d->attitude.yaw});
    }
    if (const auto* g = std::get_if<platform::GyroData>(&sample_)) appendVector(out, g->rotationRate);
    if (const auto* m = std::get_if<platform::MagnetometerData>(&sample_)) appendVector(out, m->magneticField);
}

QString MotionDatum::csvRow(double startTimestamp) const {
    std::string out;
    appendCsvRow(out, startTimestamp);
    return QString::fromStdString(out);
}

std::string MotionDatum::csvBytes(const std::vector<MotionDatum>& data) {
    std::string out(csvHeader);
    out.push_back('\n');
    // 64 bytes a row is only an estimate; longer rows make the string grow.
    out.reserve(out.size() + data.size() * 64);
    const double start = data.empty() ? 0 : data.front().timestamp();
    for (const MotionDatum& datum : data) {
        // With samples at 12.5 and 12.75 the When column reads 0.0 and 0.25.
        datum.appendCsvRow(out, start);
        out.push_back('\n');
    }
    return out;
}

QString MotionDatum::csvText(const std::vector<MotionDatum>& data) { return QString::fromStdString(csvBytes(data)); }

}  // namespace tolva
