#pragma once
// Stepping through media times and their keyed form {"value", "timescale"}.

#include "platform/foundation/MediaTime.h"

#include <QJsonObject>
#include <optional>
#include <vector>

namespace tolva {

// Seconds from a to b (b − a), without a check of a zero timescale.
double distance(const platform::MediaTime& a, const platform::MediaTime& b);

// The time moved by s seconds in its own timescale (truncated toward zero);
// flags and epoch stay.
platform::MediaTime advanced(const platform::MediaTime& t, double s);

// start, start + step, start + 2·step, … up to but not including end, each
// computed from the start and the step count. Empty when the step is 0 or
// does not move toward end.
std::vector<platform::MediaTime> stride(const platform::MediaTime& start, const platform::MediaTime& end,
                                        double step);

QJsonObject encodeMediaTime(const platform::MediaTime& t);
// None unless both keys hold whole numbers in range; the result has epoch 0.
std::optional<platform::MediaTime> decodeMediaTime(const QJsonObject& object);

}  // namespace tolva
