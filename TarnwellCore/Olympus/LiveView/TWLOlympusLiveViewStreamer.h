#pragma once
// Receives an Olympus camera's live view: RTP over UDP on a port the system
// picks, taken only from the camera's IPv4 address. Packets are gathered per
// frame on the streamer's serial queue; a completed frame is handed on when
// the next frame's first packet arrives, and built on a second serial queue,
// so frames reach the delegate in the order the camera sent them.

#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewFrame.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusRTPPacketCollection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QHostAddress>
#include <memory>
#include <optional>

class QUdpSocket;

namespace TarnwellCore {

class TWLOlympusLiveViewStreamer;

class TWLOlympusLiveViewStreamerDelegate {
public:
    virtual ~TWLOlympusLiveViewStreamerDelegate() = default;
    // On the socket queue, for each completed frame before it is built.
    virtual bool streamerShouldProcessFrame(TWLOlympusLiveViewStreamer& streamer) = 0;
    // On the build queue, in the order the frames were sent.
    virtual void streamerDidReceiveFrame(TWLOlympusLiveViewStreamer& streamer,
                                         const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) = 0;
    // On the socket queue.
    virtual void streamerDidFailWithError(TWLOlympusLiveViewStreamer& streamer, const platform::Error& error) = 0;
};

class TWLOlympusLiveViewStreamer : public std::enable_shared_from_this<TWLOlympusLiveViewStreamer> {
public:
    static constexpr int receiveBufferSize = 65535;

    static std::shared_ptr<TWLOlympusLiveViewStreamer> create(bool decodeImages, const QHostAddress& cameraAddress);
    ~TWLOlympusLiveViewStreamer();

    // False when already listening, or when no socket can be bound.
    bool startListening();
    void stopListening();
    // 0 unless listening.
    quint16 port() const;
    // Applies from the next completed frame on.
    void noteUpdatedWantsImageDecoding(bool decode);
    void setDelegate(std::weak_ptr<TWLOlympusLiveViewStreamerDelegate> delegate);
    const platform::DispatchQueuePtr& socketQueue() const { return socketQueue_; }

    // One datagram from `sender`, on the socket queue.
    void handleDatagram(const QByteArray& datagram, const QHostAddress& sender);

    TWLOlympusLiveViewStreamer(const TWLOlympusLiveViewStreamer&) = delete;
    TWLOlympusLiveViewStreamer& operator=(const TWLOlympusLiveViewStreamer&) = delete;

private:
    TWLOlympusLiveViewStreamer(bool decodeImages, const QHostAddress& cameraAddress);
    void datagramsArrived();
    void socketDidClose(const platform::Error& error);
    void closeSocket();
    void handOn(TWLOlympusRTPPacketCollection collection);

    const platform::DispatchQueuePtr socketQueue_;
    const platform::DispatchQueuePtr buildQueue_;
    const QHostAddress cameraAddress_;
    // On socketQueue_ only.
    bool decodeImages_;
    QUdpSocket* socket_ = nullptr;
    quint16 port_ = 0;
    std::optional<TWLOlympusRTPPacketCollection> currentPacketCollection_;
    std::weak_ptr<TWLOlympusLiveViewStreamerDelegate> delegate_;
};

}  // namespace TarnwellCore
