/*
 * Serves a one-way byte stream over TCP, with the server and its sockets created, used and deleted
 * on one serial queue. Calls from other threads go through sync() and the newest connection gets
 * the data; only the connection count is read directly, under mutex_.
 */
#include "testsupport/fuji/FujiLiveViewSender.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

FujiLiveViewSender::FujiLiveViewSender(const QString& address, quint16 port)
    : queue_(platform::DispatchQueue::serial(QStringLiteral("FujiLiveViewSender"))) {
    queue_->sync([this, address, port] {
        server_ = new QTcpServer();
        QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
            while (QTcpSocket* s = server_->nextPendingConnection()) {
                sockets_.append(s);
                std::lock_guard lock(mutex_);
                ++connections_;
            }
        });
        if (server_->listen(QHostAddress(address), port)) port_ = server_->serverPort();
    });
}

FujiLiveViewSender::~FujiLiveViewSender() {
    queue_->sync([this] {
        // Sockets go first: they are children of the server, whose deletion would otherwise free
        // them too.
        for (QTcpSocket* s : sockets_) {
            s->abort();
            delete s;
        }
        sockets_.clear();
        delete server_;
        server_ = nullptr;
    });
}

// The 16-bit little-endian length includes the 18-byte header, so 1000 bytes give FA 03.
QByteArray FujiLiveViewSender::packet(const QByteArray& jpeg) {
    const int length = 18 + int(jpeg.size());
    QByteArray p;
    p.append(char(length & 0xFF)).append(char((length >> 8) & 0xFF));
    p.append(QByteArray(16, '\x5A'));
    return p + jpeg;
}

int FujiLiveViewSender::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void FujiLiveViewSender::send(const QList<QByteArray>& pieces) {
    queue_->sync([this, pieces] {
        // Without a client the data is dropped, not kept.
        if (sockets_.isEmpty()) return;
        QTcpSocket* s = sockets_.last();
        for (const QByteArray& piece : pieces) {
            s->write(piece);
            s->flush();
            s->waitForBytesWritten(1000);
        }
    });
}

void FujiLiveViewSender::endStream() {
    queue_->sync([this] {
        // The closed socket stays listed until destruction.
        if (!sockets_.isEmpty()) sockets_.last()->disconnectFromHost();
    });
}

}  // namespace testsupport
