#pragma once
// Display texts of a Fujifilm camera's properties and values, from the
// library's strings tables.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <QVariant>
#include <optional>

namespace TarnwellCore::FujiLocalization {

std::optional<QString> localizedDisplayValue(const QVariant& value, TWLPropertyIdentifier identifier);
std::optional<QString> localizedBatteryLevel(qulonglong level);
std::optional<QString> localizedWhiteBalance(qulonglong whiteBalance);
std::optional<QString> localizedAutoExposureMode(qulonglong mode);
std::optional<QString> localizedColorTone(qulonglong tone);
// "FujiProperties" first, then "UniversalProperties"; none above 32.
std::optional<QString> localizedPropertyName(TWLPropertyIdentifier identifier);

}  // namespace TarnwellCore::FujiLocalization
