#pragma once
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "platform/foundation/Error.h"

namespace TarnwellCore {

class TWLPTPTransport;

// Receiver of a PTP transport's events and failure. Every call arrives on the
// delegate queue given with the delegate (setDelegate, or the transport's
// creation), never on another.
class TWLPTPTransportDelegate {
public:
    virtual ~TWLPTPTransportDelegate() = default;
    // The camera sent a PTP event (type 4 when it came from an Event packet).
    virtual void transportDidReceiveEventMessage(TWLPTPTransport& transport, const TWLPTPMessage& message) = 0;
    // The connection failed.
    virtual void transportDidEncounterTransportFailure(TWLPTPTransport& transport, const platform::Error& error) = 0;
};

}  // namespace TarnwellCore
