/*
 * Turns warning categories and types from raw numbers into enum values and readable text, which
 * description() combines. Unknown numbers are handled in two ways: the conversions return no
 * value, the texts fall back to "unknown".
 */
#include "TarnwellCore/Core/TWLCameraConnectionWarning.h"

namespace TarnwellCore {

std::optional<TWLCameraConnectionWarningCategory> fromRawValue(platform::RawTag<TWLCameraConnectionWarningCategory>,
                                                               uint64_t raw) {
    // The raw value is unsigned, so an upper bound is enough; a new category needs this limit
    // raised and a text added below.
    if (raw > 2) return std::nullopt;
    return static_cast<TWLCameraConnectionWarningCategory>(raw);
}

QString descriptionOfConnectionWarningCategory(uint64_t raw) {
    switch (raw) {
    case 0: return QStringLiteral("remote control");
    case 1: return QStringLiteral("filesystem access");
    case 2: return QStringLiteral("misc");
    default: return QStringLiteral("unknown");
    }
}

std::optional<TWLCameraConnectionWarningType> fromRawValue(platform::RawTag<TWLCameraConnectionWarningType>,
                                                           uint64_t raw) {
    // Types run up to 3, one further than categories, so 3 is valid here but rejected as a
    // category.
    if (raw > 3) return std::nullopt;
    return static_cast<TWLCameraConnectionWarningType>(raw);
}

QString descriptionOfConnectionWarningType(uint64_t raw) {
    switch (raw) {
    case 0: return QStringLiteral("lower than expected functionality");
    case 1: return QStringLiteral("clock sync failed");
    case 2: return QStringLiteral("clock sync not supported");
    case 3: return QStringLiteral("firmware update recommended");
    default: return QStringLiteral("unknown");
    }
}

QString TWLCameraConnectionWarning::description() const {
    // The address identifies this object only; equal warnings held in different places print
    // different addresses.
    return QStringLiteral("<TWLCameraConnectionWarning: %1>: Category: %2, Type: %3")
        .arg(quintptr(this), 0, 16)
        .arg(descriptionOfConnectionWarningCategory(rawValue(category)), descriptionOfConnectionWarningType(rawValue(type)));
}

}  // namespace TarnwellCore
