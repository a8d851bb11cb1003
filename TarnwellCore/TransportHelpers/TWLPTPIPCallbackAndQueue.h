#pragma once
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

#include <optional>

namespace TarnwellCore {

// One request completion waiting for its response, with the queue it runs on
// (queue() and function() of the completion).
struct TWLPTPIPCallbackAndQueue : platform::Completion<std::optional<TWLPTPMessage>, std::optional<platform::Error>> {
    using Completion::Completion;
};

}  // namespace TarnwellCore
