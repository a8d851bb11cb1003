/*
 * Datagrams enter through the socket's signals, are parsed and gathered into the current packet
 * collection on the serial socket queue, and leave as frames built on a second queue. After
 * construction the mutable members are touched on the socket queue alone, and the public methods
 * hop onto it to reach them. The object must be owned by a shared_ptr, because queued work and
 * signal handlers take weak references from shared_from_this.
 */
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewStreamer.h"

#include "platform/foundation/AssertOn.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace TarnwellCore {

std::shared_ptr<TWLOlympusLiveViewStreamer> TWLOlympusLiveViewStreamer::create(bool decodeImages,
                                                                               const QHostAddress& cameraAddress) {
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<TWLOlympusLiveViewStreamer>(new TWLOlympusLiveViewStreamer(decodeImages, cameraAddress));
}

TWLOlympusLiveViewStreamer::TWLOlympusLiveViewStreamer(bool decodeImages, const QHostAddress& cameraAddress)
    : socketQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.TarnwellCore.olympus.live-view-stream"))),
      buildQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.TarnwellCore.olympus.live-view-frames"))),
      cameraAddress_(cameraAddress),
      decodeImages_(decodeImages) {}

TWLOlympusLiveViewStreamer::~TWLOlympusLiveViewStreamer() {
    // Runs in place when the last owner lets go on the streamer's queue.
    socketQueue_->sync([this] { closeSocket(); });
}

void TWLOlympusLiveViewStreamer::closeSocket() {
    if (socket_) {
        // Disconnecting first keeps close() from emitting into the handlers of a streamer that has
        // already finished with this socket.
        socket_->disconnect();
        socket_->close();
        // Possibly inside one of its own signals; the queue's thread deletes it at the latest when it ends.
        socket_->deleteLater();
    }
    // A null socket_ marks the streamer as not listening: it ends the loop in datagramsArrived,
    // lets startListening run again and makes a second close harmless.
    socket_ = nullptr;
    port_ = 0;
    currentPacketCollection_.reset();
}

bool TWLOlympusLiveViewStreamer::startListening() {
    // The handlers hold no strong reference, so an open socket does not keep its streamer alive.
    std::weak_ptr<TWLOlympusLiveViewStreamer> weak = shared_from_this();
    return socketQueue_->syncResult([this, weak] {
        if (socket_) return false;
        auto* socket = new QUdpSocket();
        if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
            delete socket;
            return false;
        }
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferSize);
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, weak] {
            socketQueue_->sync([weak] {
                if (auto self = weak.lock()) self->datagramsArrived();
            });
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, weak, socket](QAbstractSocket::SocketError code) {
            const platform::Error error(QStringLiteral("QAbstractSocket"), int(code), socket->errorString());
            socketQueue_->sync([weak, socket, error] {
                auto self = weak.lock();
                // An error that belongs to a socket already closed or replaced is dropped; the
                // pointer is only compared here.
                if (self && self->socket_ == socket) self->socketDidClose(error);
            });
        });
        socket_ = socket;
        // The bind asked for port 0, so the real number is known only from the bound socket.
        port_ = socket->localPort();
        return true;
    });
}

void TWLOlympusLiveViewStreamer::stopListening() {
    socketQueue_->sync([this] { closeSocket(); });
}

quint16 TWLOlympusLiveViewStreamer::port() const {
    return socketQueue_->syncResult([this] { return port_; });
}

void TWLOlympusLiveViewStreamer::noteUpdatedWantsImageDecoding(bool decode) {
    std::weak_ptr<TWLOlympusLiveViewStreamer> weak = shared_from_this();
    // Returns before the change is made; by the time the block runs the streamer may be gone,
    // hence the weak reference.
    socketQueue_->async([weak, decode] {
        if (auto self = weak.lock()) self->decodeImages_ = decode;
    });
}

void TWLOlympusLiveViewStreamer::setDelegate(std::weak_ptr<TWLOlympusLiveViewStreamerDelegate> delegate) {
    socketQueue_->sync([this, &delegate] { delegate_ = std::move(delegate); });
}

void TWLOlympusLiveViewStreamer::socketDidClose(const platform::Error& error) {
    platform::assertOn(socketQueue_);
    // The delegate hears of the error while the socket still counts as open; if it stops the
    // streamer itself, the close that follows finds nothing left to do.
    if (auto delegate = delegate_.lock()) delegate->streamerDidFailWithError(*this, error);
    closeSocket();
}

void TWLOlympusLiveViewStreamer::datagramsArrived() {
    platform::assertOn(socketQueue_);
    // socket_ is tested again on each turn because handling a datagram can call the delegate,
    // which may stop listening.
    while (socket_ && socket_->hasPendingDatagrams()) {
        // The buffer exceeds the largest UDP payload over IPv4 (65507 bytes), so no datagram is
        // cut short.
        const QNetworkDatagram datagram = socket_->receiveDatagram(receiveBufferSize);
        if (!datagram.isValid()) break;
        handleDatagram(datagram.data(), datagram.senderAddress());
    }
}

void TWLOlympusLiveViewStreamer::handleDatagram(const QByteArray& datagram, const QHostAddress& sender) {
    platform::assertOn(socketQueue_);
    // Only the camera sends live view.
    if (sender.toIPv4Address() != cameraAddress_.toIPv4Address()) return;
    const auto packet = TWLOlympusRTPPacket::parse(datagram);
    if (!packet) return;
    if (packet->hasExtensionHeader) {
        // Waiting for the next start packet instead of the marker lets slices that arrive after
        // the marker packet still join their frame. An incomplete frame is simply replaced, and
        // the last frame before the stream ends is not handed on. The move leaves a spent
        // collection behind, which the next statement overwrites.
        if (currentPacketCollection_ && currentPacketCollection_->isComplete()) handOn(std::move(*currentPacketCollection_));
        currentPacketCollection_ = TWLOlympusRTPPacketCollection::startedBy(*packet);
        return;
    }
    // Packets that come before the first start packet are dropped, and addPacket turns away those
    // of another frame.
    if (currentPacketCollection_) currentPacketCollection_->addPacket(*packet);
}

void TWLOlympusLiveViewStreamer::handOn(TWLOlympusRTPPacketCollection collection) {
    // Copied on the socket queue so that the build queue never reads decodeImages_.
    const bool decode = decodeImages_;
    const auto delegate = delegate_.lock();
    if (!delegate || !delegate->streamerShouldProcessFrame(*this)) return;
    std::weak_ptr<TWLOlympusLiveViewStreamer> weak = shared_from_this();
    std::weak_ptr<TWLOlympusLiveViewStreamerDelegate> weakDelegate = delegate_;
    buildQueue_->async([weak, weakDelegate, collection = std::move(collection), decode] {
        const auto frame = TWLOlympusLiveViewFrame::create(collection, decode);
        // Locked only after the build, so a streamer released meanwhile can go away and its frame
        // is discarded.
        auto self = weak.lock();
        if (!frame || !self) return;
        if (auto delegate = weakDelegate.lock()) delegate->streamerDidReceiveFrame(*self, frame);
    });
}

}  // namespace TarnwellCore
