#pragma once
// Receives a Panasonic camera's live view: a UDP socket on a port the system
// picks, one datagram per frame, taken only from the camera's IPv4 address.
// Datagrams are dropped before parsing while the delegate says it is busy.
// The socket and all its state live on the streamer's own serial queue.

#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QHostAddress>
#include <memory>
#include <optional>

class QUdpSocket;

namespace TarnwellCore {

class PanasonicLiveViewStreamer;

class PanasonicLiveViewStreamerDelegate {
public:
    virtual ~PanasonicLiveViewStreamerDelegate() = default;
    // Called on the streamer's queue.
    virtual bool liveViewStreamerShouldProcessFrame(PanasonicLiveViewStreamer& streamer) = 0;
    virtual void liveViewStreamerDidReceive(PanasonicLiveViewStreamer& streamer,
                                            const std::shared_ptr<PanasonicLiveViewFrame>& frame) = 0;
    virtual void liveViewStreamerDidFail(PanasonicLiveViewStreamer& streamer, const platform::Error& error) = 0;
};

class PanasonicLiveViewStreamer : public std::enable_shared_from_this<PanasonicLiveViewStreamer> {
public:
    static std::shared_ptr<PanasonicLiveViewStreamer> create(bool decodeImages, const QHostAddress& cameraAddress);
    ~PanasonicLiveViewStreamer();

    // False when already listening (the first socket and port stay) or when
    // the socket cannot be bound.
    bool startListening();
    void stopListening();
    // None unless listening.
    std::optional<quint16> port() const;
    // Frames parsed after the change follow it.
    void setDecodeImages(bool decode);
    void setDelegate(std::weak_ptr<PanasonicLiveViewStreamerDelegate> delegate);
    const platform::DispatchQueuePtr& socketQueue() const { return socketQueue_; }

    // The socket's end, on the streamer's queue: an error goes to the
    // delegate; socket and port are forgotten in every case.
    void socketDidClose(const std::optional<platform::Error>& error);

    PanasonicLiveViewStreamer(const PanasonicLiveViewStreamer&) = delete;
    PanasonicLiveViewStreamer& operator=(const PanasonicLiveViewStreamer&) = delete;

private:
    PanasonicLiveViewStreamer(bool decodeImages, const QHostAddress& cameraAddress);
    void datagramsArrived();
    void closeSocket();

    const platform::DispatchQueuePtr socketQueue_;
    const QHostAddress cameraAddress_;
    // On socketQueue_ only.
    bool decodeImages_;
    QUdpSocket* socket_ = nullptr;
    std::optional<quint16> port_;
    std::weak_ptr<PanasonicLiveViewStreamerDelegate> delegate_;
};

}  // namespace TarnwellCore
