/*
 * Does arithmetic on media times through seconds as doubles and converts the times to and from
 * JSON. The stride builds on the other two: advanced produces each time and distance decides
 * whether it is still short of the end.
 */
#include "support/MediaTimeHelpers.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace tolva {

using platform::MediaTime;

double distance(const MediaTime& a, const MediaTime& b) {
    return static_cast<double>(b.value) / b.timescale - static_cast<double>(a.value) / a.timescale;
}

MediaTime advanced(const MediaTime& t, double s) {
    MediaTime out = t;
    // With a timescale of 30, 0.05 s is 1.5 units and moves the value by 1.
    out.value = t.value + static_cast<std::int64_t>(std::trunc(t.timescale * s));
    return out;
}

std::vector<MediaTime> stride(const MediaTime& start, const MediaTime& end, double step) {
    std::vector<MediaTime> out;
    if (step == 0 || !std::isfinite(step)) return out;
    for (std::int64_t i = 0;; ++i) {
        // Stepping from the start keeps truncation from adding up: at timescale 30 and step 0.05
        // the second step is 3 units on, where two single steps would give 2.
        const MediaTime t = advanced(start, static_cast<double>(i) * step);
        const double left = distance(t, end);
        // Also ends when the distance is not a number (a zero timescale).
        if (!(step > 0 ? left > 0 : left < 0)) break;
        out.push_back(t);
    }
    return out;
}

QJsonObject encodeMediaTime(const MediaTime& t) {
    QJsonObject o;
    o.insert("value", static_cast<qint64>(t.value));
    o.insert("timescale", t.timescale);
    return o;
}

namespace {
std::optional<std::int64_t> wholeNumber(const QJsonValue& v, std::int64_t lo, std::int64_t hi) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (d != std::trunc(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi)) return std::nullopt;
    // toInteger keeps the digits of large whole numbers that a double would round off past 2^53.
    return v.toInteger();
}
}  // namespace

std::optional<MediaTime> decodeMediaTime(const QJsonObject& object) {
    const auto value = wholeNumber(object.value("value"), std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
    const auto timescale = wholeNumber(object.value("timescale"), std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max());
    if (!value || !timescale) return std::nullopt;
    return MediaTime::make(*value, static_cast<std::int32_t>(*timescale));
}

}  // namespace tolva
