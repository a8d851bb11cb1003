#pragma once
// The kind of answer a connecting camera wants from the user.

#include "platform/foundation/RawValue.h"
#include <QString>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLCameraAuthenticationType : int64_t {
    InteractWithCamera = 0,
    UsernameAndPassword = 1,
    FourDigitNumericCode = 2,
};

constexpr int64_t rawValue(TWLCameraAuthenticationType v) { return static_cast<int64_t>(v); }
std::optional<TWLCameraAuthenticationType> fromRawValue(platform::RawTag<TWLCameraAuthenticationType>, int64_t raw);

// "interaction with camera", "username and password", "four-digit code"; "unknown" otherwise.
QString descriptionOfAuthenticationType(int64_t raw);

}  // namespace TarnwellCore
