#pragma once
// An exposure amount as the camera writes it: a fraction of stops with the
// opposite sign of the universal stops ("-341/256" is about 1 1/3 stops up).

#include "Exvara/TWLExposureStops.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

class PanasonicStopsValue {
public:
    PanasonicStopsValue(int64_t numerator, int64_t denominator) : numerator(numerator), denominator(denominator) {}
    // Two signed decimal integers joined by one "/"; none otherwise.
    static std::optional<PanasonicStopsValue> fromString(const QString& text);

    // "-341/256".
    QString description() const;
    // None for a zero denominator or a numerator without a negation.
    std::optional<Exvara::TWLExposureStops> universalStops() const;

    int64_t numerator;
    int64_t denominator;
};

}  // namespace TarnwellCore
