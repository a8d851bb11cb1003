#pragma once
#include <QByteArray>

#include <span>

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

    // For transports that read straight into the receiver's memory: room for
    // at most `wanted` of the next bytes (empty: use transportDidReceive),
    // then how many landed there. One pair at a time.
    virtual std::span<char> receiveBuffer(qint64 wanted) {
        (void)wanted;
        return {};
    }
    virtual void transportDidReceiveInto(PTPIPQueueTransport& transport, qint64 count) {
        (void)transport;
        (void)count;
    }
    // How many bytes are worth waking up for (a transport may wait until
    // that many have arrived, or the stream ends).
    virtual qint64 bytesWorthWaitingFor() const { return 1; }
};

}  // namespace TarnwellCore
