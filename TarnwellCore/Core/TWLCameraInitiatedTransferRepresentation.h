/*
 * Holds a set of image forms as bits in one integer, so a single value can name several forms at
 * once.
 */
#pragma once
// The forms of an image a transfer can provide.

#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"

#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraInitiatedTransferRepresentation : int64_t {
    None = 0,
    Preview = 1ll << 0,
    Original = 1ll << 1,
};

PLATFORM_OPTION_SET(TWLCameraInitiatedTransferRepresentation)

constexpr int64_t rawValue(TWLCameraInitiatedTransferRepresentation v) { return static_cast<int64_t>(v); }
// Any combination of the known bits.
constexpr std::optional<TWLCameraInitiatedTransferRepresentation> fromRawValue(
    platform::RawTag<TWLCameraInitiatedTransferRepresentation>, int64_t raw) {
    // The mask is 1 | 2 = 3. Raw 3 passes as both forms and 0 as None, but 4 has a bit outside the
    // mask and gives nullopt. A new form must be added here too.
    constexpr int64_t known = rawValue(TWLCameraInitiatedTransferRepresentation::Preview) | rawValue(TWLCameraInitiatedTransferRepresentation::Original);
    if ((raw & ~known) != 0) return std::nullopt;
    return static_cast<TWLCameraInitiatedTransferRepresentation>(raw);
}

}  // namespace TarnwellCore
