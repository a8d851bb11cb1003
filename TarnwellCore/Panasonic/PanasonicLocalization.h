#pragma once
// Display texts of a Panasonic camera's properties and of the values the
// camera computes itself, from the library's strings tables.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <QVariant>
#include <optional>

namespace TarnwellCore::PanasonicLocalization {

std::optional<QString> localizedDisplayName(TWLPropertyIdentifier identifier);
// Battery level, focus mode, auto-exposure mode, shots available, lens and
// light-meter status; none for anything else or a value that is no integer.
std::optional<QString> localizedDisplayValue(const QVariant& value, TWLPropertyIdentifier identifier);
std::optional<QString> localizedFocusMode(qulonglong mode);
std::optional<QString> localizedLensStatus(qulonglong status);
std::optional<QString> localizedLightMeterStatus(qulonglong status);
// The universal mode as a Panasonic exposure mode's name.
std::optional<QString> localizedAutoExposureMode(qulonglong mode);

}  // namespace TarnwellCore::PanasonicLocalization
