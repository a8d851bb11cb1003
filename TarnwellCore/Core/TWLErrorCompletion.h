#pragma once
// The completion of asynchronous camera work: no error on success.

#include "platform/foundation/Error.h"

#include <functional>
#include <optional>

namespace TarnwellCore {

using TWLErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;

}  // namespace TarnwellCore
