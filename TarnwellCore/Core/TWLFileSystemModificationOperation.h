/*
 * Tells observers whether items appeared or went away, with checked conversion from the raw
 * number.
 */
#pragma once
// The kind of change reported to storage observers.

#include "platform/foundation/RawValue.h"
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLFileSystemModificationOperation : uint64_t {
    Added = 1,
    Removed = 2,
};

// Numbering starts at 1, so a zeroed raw value is not taken for a change: 0 gives nullopt, as 3
// does.
constexpr uint64_t rawValue(TWLFileSystemModificationOperation v) { return static_cast<uint64_t>(v); }
constexpr std::optional<TWLFileSystemModificationOperation> fromRawValue(
    platform::RawTag<TWLFileSystemModificationOperation>, uint64_t raw) {
    switch (raw) {
    case 1: return TWLFileSystemModificationOperation::Added;
    case 2: return TWLFileSystemModificationOperation::Removed;
    default: return std::nullopt;
    }
}

}  // namespace TarnwellCore
