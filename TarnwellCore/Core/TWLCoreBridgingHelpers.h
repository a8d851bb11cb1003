#pragma once

#include "platform/foundation/Error.h"

#include <functional>

namespace TarnwellCore {

class TWLCoreBridgingHelpers {
public:
    // Runs `block`. When it throws, stores in `error` (if given) an error of
    // TWLError::exceptionDomain() with code 1 and the exception's user
    // information, and returns false; the exception never passes the guard.
    static bool guardForExceptions(const std::function<void()>& block, platform::Error* error);
};

}  // namespace TarnwellCore
