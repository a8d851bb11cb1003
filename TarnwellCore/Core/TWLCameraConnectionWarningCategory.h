/*
 * Names the area a connection warning concerns and declares its conversions to and from raw
 * numbers and to text.
 */
#pragma once

#include "platform/foundation/RawValue.h"
#include <QString>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

// Values must stay contiguous from 0, because fromRawValue accepts them by range and not one by
// one.
enum class TWLCameraConnectionWarningCategory : uint64_t {
    RemoteControl = 0,
    FilesystemAccess = 1,
    Misc = 2,
};

constexpr uint64_t rawValue(TWLCameraConnectionWarningCategory v) { return static_cast<uint64_t>(v); }
std::optional<TWLCameraConnectionWarningCategory> fromRawValue(platform::RawTag<TWLCameraConnectionWarningCategory>,
                                                               uint64_t raw);

// "remote control", "filesystem access", "misc"; "unknown" otherwise.
QString descriptionOfConnectionWarningCategory(uint64_t raw);

}  // namespace TarnwellCore
