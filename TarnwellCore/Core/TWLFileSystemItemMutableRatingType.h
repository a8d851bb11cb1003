/*
 * Names the rating scales an item can accept and converts them to and from signed raw numbers.
 */
#pragma once
// Whether an item's rating can be changed.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLFileSystemItemMutableRatingType : int64_t {
    None = 0,
    ZeroToFiveStars = 1,
};

constexpr int64_t rawValue(TWLFileSystemItemMutableRatingType v) { return static_cast<int64_t>(v); }
// The tag argument picks this overload by enum type, because C++ cannot overload on the return
// type alone.
constexpr std::optional<TWLFileSystemItemMutableRatingType> fromRawValue(
    platform::RawTag<TWLFileSystemItemMutableRatingType>, int64_t raw) {
    switch (raw) {
    case 0: return TWLFileSystemItemMutableRatingType::None;
    case 1: return TWLFileSystemItemMutableRatingType::ZeroToFiveStars;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
