/*
 * Identifies a card slot by number, with 0 for unknown; converting a raw number gives no value
 * outside 0 to 2, so 3 is refused rather than reported as Unknown.
 */
#pragma once
// A storage's card slot.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLStorageSlot : int64_t {
    Unknown = 0,
    Slot1 = 1,
    Slot2 = 2,
};

constexpr int64_t rawValue(TWLStorageSlot v) { return static_cast<int64_t>(v); }
constexpr std::optional<TWLStorageSlot> fromRawValue(platform::RawTag<TWLStorageSlot>, int64_t raw) {
    switch (raw) {
    case 0: return TWLStorageSlot::Unknown;
    case 1: return TWLStorageSlot::Slot1;
    case 2: return TWLStorageSlot::Slot2;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
