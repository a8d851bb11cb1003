/*
 * Collects a frame's packets in arrival order with a running byte count, and puts them in sequence
 * order only when the payload is asked for. Once overrun_ is set nothing clears it, so an
 * oversized frame stays incomplete even if its marker arrives.
 */
#include "TarnwellCore/Olympus/LiveView/TWLOlympusRTPPacketCollection.h"

#include <algorithm>

namespace TarnwellCore {

std::optional<TWLOlympusRTPPacketCollection> TWLOlympusRTPPacketCollection::startedBy(const TWLOlympusRTPPacket& packet) {
    if (!packet.hasExtensionHeader) return std::nullopt;
    TWLOlympusRTPPacketCollection collection;
    collection.packets_.append(packet);
    collection.bytes_ = packet.payload.size();
    collection.isComplete_ = packet.hasMarker;
    collection.overrun_ = collection.bytes_ > maximumFrameBytes;
    return collection;
}

bool TWLOlympusRTPPacketCollection::addPacket(const TWLOlympusRTPPacket& packet) {
    if (packet.timestamp != frameTimestamp()) return false;
    // Packets of a refused frame are still claimed as its own, but no longer stored.
    if (overrun_) return true;
    if (packets_.size() >= maximumPackets || bytes_ + packet.payload.size() > maximumFrameBytes) {
        overrun_ = true;
        // The start packet must stay, since frameTimestamp and startPacket read the front of the
        // list; the rest is released.
        packets_.erase(packets_.begin() + 1, packets_.end());
        return true;
    }
    packets_.append(packet);
    bytes_ += packet.payload.size();
    if (packet.hasMarker) isComplete_ = true;
    return true;
}

std::optional<QByteArray> TWLOlympusRTPPacketCollection::generateCompleteDataPayload() const {
    if (!isComplete()) return std::nullopt;
    const quint16 first = packets_.front().sequenceNumber;
    QList<const TWLOlympusRTPPacket*> ordered;
    for (const auto& packet : packets_) ordered.append(&packet);
    std::stable_sort(ordered.begin(), ordered.end(), [first](const auto* a, const auto* b) {
        // The distance is taken modulo 65536: with a start at 65534, packet 65535 is at 1 and
        // packet 0 at 2.
        return quint16(a->sequenceNumber - first) < quint16(b->sequenceNumber - first);
    });
    QByteArray data;
    data.reserve(bytes_);
    for (const auto* packet : ordered) data += packet->payload;
    return data;
}

QString TWLOlympusRTPPacketCollection::description() const {
    return QStringLiteral("<TWLOlympusRTPPacketCollection: 0x%1>: Frame #: %2, Complete?: %3")
        .arg(quintptr(this), 0, 16)
        .arg(frameTimestamp())
        .arg(isComplete() ? QStringLiteral("YES") : QStringLiteral("NO"));
}

}  // namespace TarnwellCore
