#pragma once
// The packets of one live-view frame (one RTP timestamp), gathered from the
// packet with the header extension until the packet with the marker, and the
// frame's JPEG put together in sequence order. A start packet that carries
// the marker is a whole frame. A frame beyond 16 MiB or 4096 packets is
// refused: it never completes.

#include "TarnwellCore/Olympus/LiveView/TWLOlympusRTPPacket.h"

#include <QList>
#include <optional>

namespace TarnwellCore {

class TWLOlympusRTPPacketCollection {
public:
    static constexpr qsizetype maximumFrameBytes = qsizetype(16) << 20;
    static constexpr qsizetype maximumPackets = 4096;

    // None for a packet without a header extension.
    static std::optional<TWLOlympusRTPPacketCollection> startedBy(const TWLOlympusRTPPacket& packet);

    // Takes a packet of this frame's timestamp; false for any other.
    bool addPacket(const TWLOlympusRTPPacket& packet);
    bool isComplete() const { return isComplete_ && !overrun_; }
    quint32 frameTimestamp() const { return packets_.front().timestamp; }
    const TWLOlympusRTPPacket& startPacket() const { return packets_.front(); }
    const QList<TWLOlympusRTPPacket>& packets() const { return packets_; }
    // The payloads in sequence order, counted from the start packet so that
    // a frame across the wrap from 65535 to 0 stays in order; none while
    // incomplete.
    std::optional<QByteArray> generateCompleteDataPayload() const;
    QString description() const;

private:
    QList<TWLOlympusRTPPacket> packets_;
    qsizetype bytes_ = 0;
    bool isComplete_ = false;
    bool overrun_ = false;
};

}  // namespace TarnwellCore
