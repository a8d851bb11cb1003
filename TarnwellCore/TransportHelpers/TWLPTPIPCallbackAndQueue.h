#pragma once
#include "TarnwellCore/TransportHelpers/TWLPTPTransport.h"

namespace TarnwellCore {

// One request completion waiting for its response, with the queue it runs on.
struct TWLPTPIPCallbackAndQueue {
    platform::DispatchQueuePtr queue;
    TWLPTPTransport::ResponseCompletion callback;
};

}  // namespace TarnwellCore
