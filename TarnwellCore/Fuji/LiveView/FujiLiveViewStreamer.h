#pragma once
// Reads a Fujifilm camera's live-view stream (TCP, port 55742) on a thread of
// its own, keeps the newest whole packet of each read and hands its frame to
// the camera's live-view adapter. A packet is dropped before decoding while
// the adapter holds an undelivered frame. The socket, the buffer, the AF
// fields and the adapter slot are touched only on the live-view queue.

#include "TarnwellCore/Fuji/LiveView/FujiAFGeometry.h"
#include "TarnwellCore/TransportHelpers/RunloopQueue.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <memory>
#include <optional>

class QTcpSocket;

namespace TarnwellCore {

class LiveViewStreamAdapter;

// The camera, as the streamer sees it.
class FujiLiveViewStreamerDelegate {
public:
    virtual ~FujiLiveViewStreamerDelegate() = default;
    // The adapter frames go to; none while live view has no adapter. Called
    // on the live-view queue only.
    virtual std::shared_ptr<LiveViewStreamAdapter> liveViewStreamAdapter() = 0;
    // The stream failed or ended (on the live-view queue).
    virtual void liveViewStreamerDidFail(const platform::Error& error) = 0;
};

class FujiLiveViewStreamer {
public:
    static constexpr qint64 readChunkLength = 1024;

    FujiLiveViewStreamer();
    // Closes the connection.
    ~FujiLiveViewStreamer();

    const RunloopQueuePtr& liveViewQueue() const { return liveViewQueue_; }
    void setDelegate(std::weak_ptr<FujiLiveViewStreamerDelegate> delegate);

    // Opens the connection (closing an open one first); false when no
    // socket can be made for the host.
    bool openStreams(const QString& host, quint32 port);
    void closeStreams();

    // Each is stored by a block on the live-view queue.
    void setDecodeImages(bool decode);
    void setFocusStatus(std::optional<quint32> status);
    void setAFArea(std::optional<FujiAFArea> area);
    void setAFGeometry(std::optional<FujiAFAspect> aspectRatio, std::optional<FujiAFMaxAreas> maxAreas);

    // The steps below run on the live-view queue.
    void appendAndDistribute(const QByteArray& bytes);
    void parseAndDistributeWholePackets();
    void parseAndDistributeWholePacket(const QByteArray& packet);

private:
    void readAvailableBytes();
    void streamDidFail(std::optional<platform::Error> error);
    void closeOnQueue();

    RunloopQueuePtr liveViewQueue_;
    QTcpSocket* socket_ = nullptr;  // live-view queue
    std::weak_ptr<FujiLiveViewStreamerDelegate> delegate_;
    QByteArray buffer_;
    bool decodeImages_ = true;
    std::optional<quint32> focusStatus_;
    std::optional<FujiAFAspect> afAspectRatio_;
    std::optional<FujiAFMaxAreas> maxAFAreas_;
    std::optional<FujiAFArea> afArea_;
};

}  // namespace TarnwellCore
