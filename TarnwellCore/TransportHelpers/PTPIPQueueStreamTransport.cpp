#include "TarnwellCore/TransportHelpers/PTPIPQueueStreamTransport.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QTcpSocket>

namespace TarnwellCore {

PTPIPQueueStreamTransport::PTPIPQueueStreamTransport(RunloopQueuePtr queue, QString host, quint16 port)
    : queue_(std::move(queue)), host_(std::move(host)), port_(port) {}

PTPIPQueueStreamTransport::~PTPIPQueueStreamTransport() { close(); }

void PTPIPQueueStreamTransport::open() {
    queue_->sync([this] {
        if (socket_) return;
        socket_ = new QTcpSocket();
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] { readAvailable(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] { reportDisconnect(); });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_, [this] { reportDisconnect(); });
        socket_->connectToHost(host_, port_);
    });
}

void PTPIPQueueStreamTransport::close() {
    queue_->sync([this] {
        if (!socket_) return;
        socket_->disconnect();
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    });
}

PTPIPQueueTransport::WriteResult PTPIPQueueStreamTransport::write(const QByteArray& bytes) {
    if (!socket_ || socket_->state() == QAbstractSocket::UnconnectedState)
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected);
    const qint64 written = socket_->write(bytes);
    if (written != bytes.size())
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure, socket_->errorString());
    return written;
}

void PTPIPQueueStreamTransport::readAvailable() {
    if (!socket_) return;
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty()) return;
    if (auto d = delegate_.lock()) d->transportDidReceive(*this, bytes);
}

void PTPIPQueueStreamTransport::reportDisconnect() {
    if (disconnectReported_) return;
    disconnectReported_ = true;
    readAvailable();  // bytes that came with the end go first
    if (auto d = delegate_.lock()) d->transportDidDisconnect(*this);
}

}  // namespace TarnwellCore
