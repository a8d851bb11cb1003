// Reads the input as datagrams, each a two-byte big-endian length and its
// bytes, gathered into frames as the streamer does, each frame built with and
// without decoding.
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewFrame.h"

#include <cstdint>

namespace {
// An absent or incomplete collection is skipped, so the caller can pass whatever it has gathered.
// A frame that cannot be built is accepted; one that is built must carry pixel data, with and
// without decoding.
void build(const std::optional<TarnwellCore::TWLOlympusRTPPacketCollection>& collection) {
    if (!collection || !collection->isComplete()) return;
    for (const bool decode : {false, true}) {
        const auto frame = TarnwellCore::TWLOlympusLiveViewFrame::create(*collection, decode);
        if (frame && frame->rawPixelData().isEmpty()) __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<TarnwellCore::TWLOlympusRTPPacketCollection> collection;
    size_t at = 0;
    while (at + 2 <= size) {
        // Bytes 0x01 0x02 give 258. With only 3 bytes left, take is cut to 3 and the loop ends.
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        const size_t take = std::min(length, size - at);
        const QByteArray datagram(reinterpret_cast<const char*>(data + at), qsizetype(take));
        at += take;
        const auto packet = TarnwellCore::TWLOlympusRTPPacket::parse(datagram);
        if (!packet) continue;
        if (packet->payload.size() > datagram.size() || packet->extensionHeader.size() > datagram.size()) __builtin_trap();
        if (packet->hasExtensionHeader) {
            // An extension header starts a new frame, so the gathered one is built before being
            // replaced. Packets before the first such header are dropped.
            build(collection);
            collection = TarnwellCore::TWLOlympusRTPPacketCollection::startedBy(*packet);
        } else if (collection) {
            collection->addPacket(*packet);
        }
    }
    // The last frame has no successor whose start would build it.
    build(collection);
    return 0;
}
