/*
 * Names a timer's counting mode and converts it to and from its raw integer, refusing integers
 * that stand for no mode.
 */
#pragma once
// How a camera's video timer counts.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLVideoTimerType : int64_t {
    None = 0,
    CountingDown = 1,
    CountingUp = 2,
};

constexpr int64_t rawValue(TWLVideoTimerType v) { return static_cast<int64_t>(v); }
// Raw 2 gives CountingUp, while 3 or -1 gives an empty optional rather than an enum value without
// a name.
constexpr std::optional<TWLVideoTimerType> fromRawValue(platform::RawTag<TWLVideoTimerType>, int64_t raw) {
    switch (raw) {
    case 0: return TWLVideoTimerType::None;
    case 1: return TWLVideoTimerType::CountingDown;
    case 2: return TWLVideoTimerType::CountingUp;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
