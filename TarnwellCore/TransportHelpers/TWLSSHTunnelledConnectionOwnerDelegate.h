#pragma once
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelError.h"

#include <memory>

namespace TarnwellCore {

class TWLSSHTunnelledConnection;

// The tunnel that made a connection; called on the tunnel queue, inside the
// operation that causes the call.
class TWLSSHTunnelledConnectionOwnerDelegate {
public:
    virtual ~TWLSSHTunnelledConnectionOwnerDelegate() = default;
    virtual void tunnelledConnectionDidFailToStart(TWLSSHTunnelledConnection& connection, TWLSSHTunnelError error) = 0;
    virtual void tunnelledConnectionDidStart(TWLSSHTunnelledConnection& connection) = 0;
    virtual void tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(TWLSSHTunnelledConnection& connection) = 0;
    virtual void tunnelledConnectionDidEndDueToRequestFromClient(TWLSSHTunnelledConnection& connection) = 0;
};

}  // namespace TarnwellCore
