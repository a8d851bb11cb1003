/*
 * Receives datagrams on a UDP socket and hands the delegate a parsed frame for each one that
 * passes the checks. The socket is made on the streamer's serial queue, and its signals are
 * handled as blocks of that queue, so socket, port, decode flag and delegate are never changed by
 * two threads at once. Public calls hop onto the same queue, and closeSocket is the common end for
 * a stop, an error and the destructor.
 */
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewStreamer.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "platform/foundation/AssertOn.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace TarnwellCore {

namespace {
// The largest datagram.
constexpr qint64 maximumDatagramSize = 65535;
}  // namespace

// The streamer must be owned by a shared pointer, because startListening and setDecodeImages call
// shared_from_this.
std::shared_ptr<PanasonicLiveViewStreamer> PanasonicLiveViewStreamer::create(bool decodeImages, const QHostAddress& cameraAddress) {
    return std::shared_ptr<PanasonicLiveViewStreamer>(new PanasonicLiveViewStreamer(decodeImages, cameraAddress));
}

PanasonicLiveViewStreamer::PanasonicLiveViewStreamer(bool decodeImages, const QHostAddress& cameraAddress)
    : socketQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.TarnwellCore.panasonic-worker.live-view"))),
      cameraAddress_(cameraAddress),
      decodeImages_(decodeImages) {}

// The signal handlers capture this, so the socket has to be disconnected before the members go.
PanasonicLiveViewStreamer::~PanasonicLiveViewStreamer() {
    // Runs in place when the last owner lets go on the streamer's queue.
    socketQueue_->sync([this] { closeSocket(); });
}

void PanasonicLiveViewStreamer::closeSocket() {
    if (socket_) {
        // Disconnected first, so that neither close() nor the time until deletion can call the
        // handlers again.
        socket_->disconnect();
        socket_->close();
        // Possibly inside one of its own signals; the queue's thread deletes it at the latest when it ends.
        socket_->deleteLater();
    }
    // A null socket ends the loop in datagramsArrived and lets startListening bind anew.
    socket_ = nullptr;
    port_.reset();
}

bool PanasonicLiveViewStreamer::startListening() {
    std::weak_ptr<PanasonicLiveViewStreamer> weak = shared_from_this();
    return socketQueue_->syncResult([this, weak] {
        if (socket_) return false;
        // Made inside the block so that it belongs to the queue's thread, where its signals then
        // arrive.
        auto* socket = new QUdpSocket();
        // Port 0 lets the system choose; the number it chose is read back below.
        if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
            delete socket;
            return false;
        }
        // Socket signals arrive on the queue's thread outside its blocks: they
        // are handled in place, as blocks of the queue, while the signal runs.
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, weak] {
            socketQueue_->sync([weak] {
                if (auto self = weak.lock()) self->datagramsArrived();
            });
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, weak, socket](QAbstractSocket::SocketError code) {
            const platform::Error error(QStringLiteral("QAbstractSocket"), int(code), socket->errorString());
            socketQueue_->sync([weak, socket, error] {
                auto self = weak.lock();
                // An error from a socket that has since been closed or replaced is ignored.
                if (self && self->socket_ == socket) self->socketDidClose(error);
            });
        });
        socket_ = socket;
        port_ = socket->localPort();
        return true;
    });
}

void PanasonicLiveViewStreamer::stopListening() {
    socketQueue_->sync([this] { closeSocket(); });
}

std::optional<quint16> PanasonicLiveViewStreamer::port() const {
    return socketQueue_->syncResult([this] { return port_; });
}

void PanasonicLiveViewStreamer::setDecodeImages(bool decode) {
    std::weak_ptr<PanasonicLiveViewStreamer> weak = shared_from_this();
    // Asynchronous, so the caller doesn't wait for a frame that is being decoded.
    socketQueue_->async([weak, decode] {
        if (auto self = weak.lock()) self->decodeImages_ = decode;
    });
}

void PanasonicLiveViewStreamer::setDelegate(std::weak_ptr<PanasonicLiveViewStreamerDelegate> delegate) {
    // Waits its turn on the queue, so a caller elsewhere knows on return that later datagrams go
    // to the new delegate.
    socketQueue_->sync([this, &delegate] { delegate_ = std::move(delegate); });
}

void PanasonicLiveViewStreamer::socketDidClose(const std::optional<platform::Error>& error) {
    platform::assertOn(socketQueue_);
    // The delegate hears of the error while socket and port are still set. It may stop the
    // streamer itself, since closeSocket accepts a second call.
    if (error)
        if (auto delegate = delegate_.lock()) delegate->liveViewStreamerDidFail(*this, *error);
    closeSocket();
}

void PanasonicLiveViewStreamer::datagramsArrived() {
    platform::assertOn(socketQueue_);
    // The socket is tested again on each round because a delegate call may have closed it.
    while (socket_ && socket_->hasPendingDatagrams()) {
        // Taken off the socket before the checks, so a refused datagram doesn't stay pending.
        const QNetworkDatagram datagram = socket_->receiveDatagram(maximumDatagramSize);
        if (!datagram.isValid()) break;
        // Only the camera sends live view.
        if (datagram.senderAddress().toIPv4Address() != cameraAddress_.toIPv4Address()) continue;
        const auto delegate = delegate_.lock();
        if (!delegate) continue;
        // Asked before parsing, so a busy delegate costs no JPEG decoding.
        if (!delegate->liveViewStreamerShouldProcessFrame(*this)) {
            TWL_LOG_VERBOSE(QStringLiteral("Frame delivery is busy, dropping before processing."));
            continue;
        }
        std::shared_ptr<PanasonicLiveViewFrame> frame;
        // Either error drops this datagram alone; the loop goes on with the next.
        try {
            frame = PanasonicLiveViewFrame::create(datagram.data(), decodeImages_);
        } catch (const PanasonicLiveViewFrameError&) {
            continue;
        } catch (const DataReader::DataReaderError&) {
            continue;
        }
        delegate->liveViewStreamerDidReceive(*this, frame);
    }
}

}  // namespace TarnwellCore
