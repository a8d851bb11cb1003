#pragma once
#include <QByteArray>

namespace TarnwellCore {

class PTPIPQueueTransport;

// What a byte transport tells its packet queue; called on the transport's
// run-loop thread.
class PTPIPQueueTransportDelegate {
public:
    virtual ~PTPIPQueueTransportDelegate() = default;
    virtual void transportDidReceive(PTPIPQueueTransport& transport, const QByteArray& bytes) = 0;
    // The connection ended or failed.
    virtual void transportDidDisconnect(PTPIPQueueTransport& transport) = 0;
};

}  // namespace TarnwellCore
