#pragma once
// The camera's AF modes as small integers.

#include <optional>

namespace TarnwellCore {

enum class PanasonicAFMode : int { afs = 1, afc = 3, mf = 5 };

constexpr int rawValue(PanasonicAFMode mode) { return static_cast<int>(mode); }
// 1, 3 and 5 only.
constexpr std::optional<PanasonicAFMode> panasonicAFModeFromRawValue(int raw) {
    switch (raw) {
    case 1: return PanasonicAFMode::afs;
    case 3: return PanasonicAFMode::afc;
    case 5: return PanasonicAFMode::mf;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
