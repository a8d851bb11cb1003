#pragma once
// A byte transport under a PTP/IP packet queue: a TCP connection, or a
// channel through an SSH tunnel. All its work runs on its run-loop queue.

#include "TarnwellCore/TransportHelpers/PTPIPQueueTransportDelegate.h"
#include "TarnwellCore/TransportHelpers/RunloopQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <memory>
#include <variant>

namespace TarnwellCore {

class PTPIPQueueTransport {
public:
    // The number of bytes written, or the error that stopped the write.
    using WriteResult = std::variant<qint64, platform::Error>;

    virtual ~PTPIPQueueTransport() = default;

    virtual std::weak_ptr<PTPIPQueueTransportDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<PTPIPQueueTransportDelegate> delegate) = 0;
    virtual RunloopQueuePtr queue() const = 0;
    // From now on received bytes go to the delegate.
    virtual void open() = 0;
    // No delegate calls follow.
    virtual void close() = 0;
    // Called on the run-loop thread; writes all bytes or fails.
    virtual WriteResult write(const QByteArray& bytes) = 0;
    // True once the connection to the peer was made (any thread); a channel
    // that ends after that was closed by its peer or broke, not refused.
    virtual bool peerWasReached() const { return false; }
};

}  // namespace TarnwellCore
