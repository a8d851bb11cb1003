/*
 * Carries the receiver's choice to go on or stop between streamed chunks, with conversions to and
 * from its number.
 */
#pragma once
// The answer of a chunk delivery block.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLFileStreamInstruction : uint64_t {
    Continue = 0,
    Cancel = 1,
};

constexpr uint64_t rawValue(TWLFileStreamInstruction v) { return static_cast<uint64_t>(v); }
// Numbers other than 0 and 1, such as 2, give nullopt instead of an unnamed enum value.
constexpr std::optional<TWLFileStreamInstruction> fromRawValue(platform::RawTag<TWLFileStreamInstruction>,
                                                               uint64_t raw) {
    switch (raw) {
    case 0: return TWLFileStreamInstruction::Continue;
    case 1: return TWLFileStreamInstruction::Cancel;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
