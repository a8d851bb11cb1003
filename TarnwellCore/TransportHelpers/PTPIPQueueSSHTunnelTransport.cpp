/*
 * Adapts a tunnelled SSH connection to the byte transport interface: calls go down to the tunnel,
 * and its callbacks go up to the delegate. Opening and closing run synchronously on the run-loop
 * queue, while a write runs on the caller's thread. Nothing is buffered here, and a failed start
 * and a lost server reach the delegate as the same disconnect.
 */
#include "TarnwellCore/TransportHelpers/PTPIPQueueSSHTunnelTransport.h"

#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

std::shared_ptr<PTPIPQueueSSHTunnelTransport> PTPIPQueueSSHTunnelTransport::make(TWLSSHTunnelledConnectionPtr tunnel,
                                                                                 RunloopQueuePtr queue) {
    // The constructor is private, so make_shared cannot be used; `queue` is copied here because
    // the next line moves it.
    std::shared_ptr<PTPIPQueueSSHTunnelTransport> t(new PTPIPQueueSSHTunnelTransport(std::move(tunnel), queue));
    // Registration needs an owning shared_ptr, which does not exist yet inside the constructor.
    t->tunnel_->setDelegate(t, std::move(queue));
    return t;
}

PTPIPQueueSSHTunnelTransport::PTPIPQueueSSHTunnelTransport(TWLSSHTunnelledConnectionPtr tunnel, RunloopQueuePtr queue)
    : queue_(std::move(queue)), tunnel_(std::move(tunnel)) {}

PTPIPQueueSSHTunnelTransport::~PTPIPQueueSSHTunnelTransport() = default;

void PTPIPQueueSSHTunnelTransport::open() {
    queue_->sync([this] { tunnel_->start(); });
}

void PTPIPQueueSSHTunnelTransport::close() {
    queue_->sync([this] {
        if (tunnel_->state() != TWLSSHTunnelledConnectionState::closed) tunnel_->stop();
    });
}

PTPIPQueueTransport::WriteResult PTPIPQueueSSHTunnelTransport::write(const QByteArray& bytes) {
    const qint64 written = tunnel_->writeData(bytes);
    // A short count fails like a negative one: 60 of 100 bytes gives "error 60".
    if (written == bytes.size()) return written;
    return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                           QStringLiteral("Write to SSH tunnel failed with error %1").arg(written));
}

void PTPIPQueueSSHTunnelTransport::tunnelledConnectionDidReceiveData(const TWLSSHTunnelledConnectionPtr&,
                                                                     const QByteArray& data) {
    // The lock keeps the delegate alive during the call; once it is gone, the bytes are dropped.
    if (auto d = delegate_.lock()) d->transportDidReceive(*this, data);
}

void PTPIPQueueSSHTunnelTransport::tunnelledConnectionDidFailToStart(const TWLSSHTunnelledConnectionPtr&,
                                                                     TWLSSHTunnelError) {
    reportDisconnect();
}

void PTPIPQueueSSHTunnelTransport::tunnelledConnectionDidEndDueToDisconnectionFromSSHServer(
    const TWLSSHTunnelledConnectionPtr&) {
    reportDisconnect();
}

void PTPIPQueueSSHTunnelTransport::reportDisconnect() {
    if (auto d = delegate_.lock()) d->transportDidDisconnect(*this);
}

}  // namespace TarnwellCore
