#pragma once

#include "platform/foundation/RawValue.h"
#include <QString>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraConnectionWarningType : uint64_t {
    LowerThanExpectedFunctionality = 0,
    ClockSyncFailed = 1,
    ClockSyncNotSupported = 2,
    FirmwareUpdateRecommended = 3,
};

constexpr uint64_t rawValue(TWLCameraConnectionWarningType v) { return static_cast<uint64_t>(v); }
std::optional<TWLCameraConnectionWarningType> fromRawValue(platform::RawTag<TWLCameraConnectionWarningType>,
                                                           uint64_t raw);

// "lower than expected functionality", "clock sync failed", "clock sync not
// supported", "firmware update recommended"; "unknown" otherwise.
QString descriptionOfConnectionWarningType(uint64_t raw);

}  // namespace TarnwellCore
