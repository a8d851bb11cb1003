#pragma once
// The battery level of cameras served through the older per-identifier calls; common values 200 (Full) to 204 (Empty).

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLBatteryPowerLevel : uint64_t {
    Full = 0,
    ThreeQuarters = 1,
    Half = 2,
    OneQuarter = 3,
    Empty = 4,
};

constexpr uint64_t rawValue(TWLBatteryPowerLevel v) { return static_cast<uint64_t>(v); }
constexpr std::optional<TWLBatteryPowerLevel> fromRawValue(platform::RawTag<TWLBatteryPowerLevel>, uint64_t raw) {
    switch (raw) {
    case 0: return TWLBatteryPowerLevel::Full;
    case 1: return TWLBatteryPowerLevel::ThreeQuarters;
    case 2: return TWLBatteryPowerLevel::Half;
    case 3: return TWLBatteryPowerLevel::OneQuarter;
    case 4: return TWLBatteryPowerLevel::Empty;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
