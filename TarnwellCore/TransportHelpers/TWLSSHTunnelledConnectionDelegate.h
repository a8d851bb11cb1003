/*
 * Reports to the user of a forwarded connection a failed start, arriving bytes and the loss of the
 * connection. A successful start and the user's own stop are not reported here; those go to the
 * owner interface.
 */
#pragma once
#include "TarnwellCore/TransportHelpers/TWLSSHTunnelError.h"

#include <QByteArray>
#include <memory>

namespace TarnwellCore {

class TWLSSHTunnelledConnection;

// The user of a tunnelled connection; called asynchronously on its delegate queue.
class TWLSSHTunnelledConnectionDelegate {
public:
    virtual ~TWLSSHTunnelledConnectionDelegate() = default;
    virtual void tunnelledConnectionDidFailToStart(const std::shared_ptr<TWLSSHTunnelledConnection>& connection,
                                                   TWLSSHTunnelError error) = 0;
    virtual void tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(
        const std::shared_ptr<TWLSSHTunnelledConnection>& connection) = 0;
    // Chunks follow the pump's reads, not the peer's writes, so a message may be split or joined.
    virtual void tunnelledConnectionDidReceiveData(const std::shared_ptr<TWLSSHTunnelledConnection>& connection,
                                                   const QByteArray& data) = 0;
};

}  // namespace TarnwellCore
