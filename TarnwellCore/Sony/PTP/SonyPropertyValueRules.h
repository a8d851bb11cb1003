#pragma once
// The rules that turn raw Sony property values into the library's common
// values and display texts, and the two virtual properties derived from the
// camera's descriptions. Pure functions.

#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"

#include <QHash>
#include <optional>

namespace TarnwellCore {

using SonyPropertyDescriptions = QHash<PTP::PropertyCode, SonyPropertyDescription>;

int64_t sonyCommonValue(const QVariant& value, PTP::PropertyCode code);
std::optional<QString> sonyLocalizedDisplayValue(const QVariant& value, PTP::PropertyCode code);
// The table's text for the decimal key, or "Unknown (key)".
QString sonyLocalizedCodeName(qint64 code, const QString& table);

// On for a bracketing drive mode (0x5013), else off.
TWLPropertyValuePtr sonyBracketingEnabledValue(const SonyPropertyDescriptions& descriptions);
// None without an aperture (0x5007) number; on when it names an aperture.
TWLPropertyValuePtr sonyLensStatusValue(const SonyPropertyDescriptions& descriptions);

// The integer of a numeric QVariant; none for anything else.
std::optional<qint64> sonyIntegerOf(const QVariant& value);

}  // namespace TarnwellCore
