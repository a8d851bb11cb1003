#pragma once
#include "platform/foundation/RawValue.h"
#include <optional>

namespace TarnwellCore {

// The result of opening an SSH tunnel or starting one of its connections.
enum class TWLSSHTunnelError : int {
    none = 0,
    notIdle = 1,
    connectionFailed = 2,
    authenticationFailed = 3,
};

constexpr int rawValue(TWLSSHTunnelError e) { return static_cast<int>(e); }
inline std::optional<TWLSSHTunnelError> fromRawValue(platform::RawTag<TWLSSHTunnelError>, int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<TWLSSHTunnelError>(raw);
}

}  // namespace TarnwellCore
