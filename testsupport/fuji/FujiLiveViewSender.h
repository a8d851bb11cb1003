#pragma once
// The live-view end of a Fujifilm camera: a TCP server on port 55742 of a
// loopback address that writes packets (u16 length, 16 header bytes, a JPEG)
// in the pieces a test chooses, and can end the stream.

#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <memory>
#include <mutex>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

class FujiLiveViewSender {
public:
    static constexpr quint16 liveViewPort = 55742;

    explicit FujiLiveViewSender(const QString& address, quint16 port = liveViewPort);
    ~FujiLiveViewSender();

    bool listening() const { return port_ != 0; }
    // One packet: the 16-bit length (of the whole packet), 16 header bytes, the JPEG.
    static QByteArray packet(const QByteArray& jpeg);

    int connections() const;
    // Writes each piece as its own write, flushed, to the newest connection.
    void send(const QList<QByteArray>& pieces);
    // Closes the connection after what was written: the stream ends.
    void endStream();

private:
    platform::DispatchQueuePtr queue_;
    QTcpServer* server_ = nullptr;
    QList<QTcpSocket*> sockets_;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    int connections_ = 0;
};

}  // namespace testsupport
