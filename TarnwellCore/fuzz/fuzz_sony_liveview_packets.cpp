// Feeds the input to the Sony live-view packet reader in pieces whose sizes
// the input's first byte picks, one packet taken per arrival, as a stream
// arrives; frame-information packets are read into focus areas.
#include "TarnwellCore/Sony/TWLSonyLiveViewPacketReader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 200) + 1;
    TarnwellCore::TWLSonyLiveViewPacketReader reader;
    for (size_t at = 1; at < size; at += piece) {
        reader.append(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(std::min(piece, size - at))));
        if (reader.bufferedLength() > qsizetype(size)) __builtin_trap();
        const auto packet = reader.next();
        if (!packet) continue;
        if (packet->payload.size() > 0xFFFFFF) __builtin_trap();
        if (packet->type == 2)
            if (const auto areas = TarnwellCore::TWLSonyLiveViewPacketReader::afAreasOf(*packet))
                for (auto area : *areas) area.correctRectWithImageAspect({640, 480});
    }
    return 0;
}
