#pragma once
// The camera's notations of exposure values and the universal values:
// ISO as "auto", "i_iso" or a number; exposure compensation in thirds
// ("-4/3"); shutter speed and aperture in 1/256 stops with the opposite sign
// ("-341/256"). Texts or fractions that make no number give none.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLExposureStops.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Panasonic/PanasonicStopsValue.h"

#include <memory>
#include <optional>

namespace TarnwellCore::PanasonicInterop {

// An optional "+" or "-" and decimal digits only, fitting in 64 bits.
std::optional<int64_t> signedDecimalInteger(const QString& text);

// ISO
std::shared_ptr<Exvara::TWLISOValue> isoFromPanasonicValue(const QString& text);
std::optional<QString> rawPanasonicValue(const Exvara::TWLISOValue& iso);

// Exposure compensation: "-4/3" is 1 1/3 stops below zero.
std::shared_ptr<Exvara::TWLExposureCompensationValue> exposureCompensationFromPanasonicValue(const QString& text);
std::optional<QString> rawPanasonicValue(const Exvara::TWLExposureCompensationValue& value);

// Stops: -numerator/denominator.
std::optional<Exvara::TWLExposureStops> stopsFromPanasonicStops(const PanasonicStopsValue& value);
QString rawPanasonicValue(const Exvara::TWLExposureStops& stops);

std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeedFromPanasonicStops(const PanasonicStopsValue& value);
// "16384/256" for bulb.
std::optional<QString> rawPanasonicValue(const Exvara::TWLShutterSpeedValue& value);

// Stops from f/8, offset by six stops.
std::shared_ptr<Exvara::TWLApertureValue> apertureFromPanasonicStops(const PanasonicStopsValue& value);
// "939/256" is sent as "938/256".
std::optional<QString> rawPanasonicValue(const Exvara::TWLApertureValue& value);

}  // namespace TarnwellCore::PanasonicInterop
