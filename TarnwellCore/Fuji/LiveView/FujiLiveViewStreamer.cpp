/*
 * Receives the live-view stream over TCP and hands frames to the delegate's adapter. The socket,
 * the buffer and the settings are used on one queue, so they need no lock. Bytes that arrive are
 * appended to the buffer, the newest whole packet is cut out, and it becomes a frame only if the
 * adapter has room for it. A lost connection or a malformed length closes the socket and is then
 * reported to the delegate.
 */
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewStreamer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewFrame.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"

#include <QTcpSocket>

namespace TarnwellCore {

FujiLiveViewStreamer::FujiLiveViewStreamer()
    : liveViewQueue_(std::make_shared<RunloopQueue>(QStringLiteral("com.tarnwell.TarnwellCore.FujiLiveView"))) {}

FujiLiveViewStreamer::~FujiLiveViewStreamer() {
    closeStreams();
    // Blocks still queued use the fields: they run before the fields go.
    liveViewQueue_->sync([] {});
}

void FujiLiveViewStreamer::setDelegate(std::weak_ptr<FujiLiveViewStreamerDelegate> delegate) {
    // Waits for the queue, so after the return no block on it can pick up the former delegate.
    liveViewQueue_->sync([&] { delegate_ = std::move(delegate); });
}

bool FujiLiveViewStreamer::openStreams(const QString& host, quint32 port) {
    bool opened = false;
    liveViewQueue_->sync([&] {
        // An earlier connection is closed first, even if the new host or port is then rejected.
        closeOnQueue();
        if (host.isEmpty() || port == 0 || port > 0xFFFF) return;
        auto* socket = new QTcpSocket();
        socket_ = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { readAvailableBytes(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { streamDidFail(std::nullopt); });
        // A peer that closes can raise both this signal and disconnected. Only the first one
        // reports, because streamDidFail cuts the socket's connections before it does anything
        // else.
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError e) {
            // The peer closing is the end of the stream, not an error of its own.
            if (e == QAbstractSocket::RemoteHostClosedError) return streamDidFail(std::nullopt);
            streamDidFail(platform::Error(QStringLiteral("QAbstractSocket"), int(e),
                                          {{platform::Error::LocalizedDescriptionKey, socket->errorString()}}));
        });
        socket->connectToHost(host, quint16(port));
        opened = true;
    });
    return opened;
}

void FujiLiveViewStreamer::closeStreams() {
    liveViewQueue_->sync([this] { closeOnQueue(); });
}

void FujiLiveViewStreamer::closeOnQueue() {
    liveViewQueue_->assertOn();
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    // Signals are cut before the abort, which would otherwise emit disconnected and report a
    // deliberate close as a failure. With the field already null, a repeated close returns early.
    socket->disconnect();
    socket->abort();
    // Not inside one of its own signals.
    liveViewQueue_->async([socket] { delete socket; });
}

void FujiLiveViewStreamer::setDecodeImages(bool decode) {
    // Does not wait: packets handled before this block runs still use the former setting.
    liveViewQueue_->async([this, decode] { decodeImages_ = decode; });
}

void FujiLiveViewStreamer::setFocusStatus(std::optional<quint32> status) {
    liveViewQueue_->async([this, status] { focusStatus_ = status; });
}

void FujiLiveViewStreamer::setAFArea(std::optional<FujiAFArea> area) {
    liveViewQueue_->async([this, area] { afArea_ = area; });
}

void FujiLiveViewStreamer::setAFGeometry(std::optional<FujiAFAspect> aspectRatio, std::optional<FujiAFMaxAreas> maxAreas) {
    // Both values change in one block, so no packet is handled with the new ratio and the old
    // grid.
    liveViewQueue_->async([this, aspectRatio, maxAreas] {
        afAspectRatio_ = aspectRatio;
        maxAFAreas_ = maxAreas;
    });
}

void FujiLiveViewStreamer::readAvailableBytes() {
    if (!socket_) return;
    QByteArray read;
    char chunk[readChunkLength];
    // Reads all that is waiting before parsing, so that older packets in the backlog can be
    // skipped in favour of the newest.
    while (socket_->bytesAvailable() > 0) {
        const qint64 n = socket_->read(chunk, readChunkLength);
        if (n > 0) read.append(chunk, qsizetype(n));
        if (n < 0) break;
    }
    appendAndDistribute(read);
}

void FujiLiveViewStreamer::appendAndDistribute(const QByteArray& bytes) {
    liveViewQueue_->assertOn();
    buffer_.append(bytes);
    parseAndDistributeWholePackets();
}

void FujiLiveViewStreamer::parseAndDistributeWholePackets() {
    const auto split = FujiLiveViewPackets::takeWholePackets(buffer_);
    for (int i = 0; i < split.dropped; ++i)
        TWL_LOG_VERBOSE(QStringLiteral("Multiple whole packets present in buffer; dropping."));
    if (split.malformed)
        return streamDidFail(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                             QStringLiteral("Live view packet length below its header")));
    if (split.newest) parseAndDistributeWholePacket(*split.newest);
}

void FujiLiveViewStreamer::parseAndDistributeWholePacket(const QByteArray& packet) {
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    auto adapter = delegate->liveViewStreamAdapter();
    // Asked before the frame is made, to spare decoding a picture that could not be delivered.
    if (!adapter || adapter->holdsUndeliveredFrame()) {
        TWL_LOG_VERBOSE(QStringLiteral("Frame delivery is busy, dropping before processing."));
        return;
    }
    auto frame = FujiLiveViewFrame::create(packet, decodeImages_, afArea_, afAspectRatio_, maxAFAreas_, focusStatus_);
    // A packet that yields no frame is skipped and the stream goes on.
    if (!frame) return;
    // Fetched again because the main queue may have detached or replaced the adapter during
    // decoding; the frame goes to the present one or is dropped.
    if (auto current = delegate->liveViewStreamAdapter()) current->deliverFrame(std::move(frame));
}

void FujiLiveViewStreamer::streamDidFail(std::optional<platform::Error> error) {
    closeOnQueue();
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    // An end without an error of its own is reported as NotConnected.
    delegate->liveViewStreamerDidFail(error ? *error : TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
}

}  // namespace TarnwellCore
