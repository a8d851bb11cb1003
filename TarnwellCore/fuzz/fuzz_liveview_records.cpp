// Feeds the input to the live-view record cutter in pieces whose sizes the
// input's first byte picks, as a stream arrives.
#include "TarnwellCore/AdaptablePTP/LiveViewRecordCutter.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    QByteArray buffer;
    for (size_t at = 1; at < size; at += piece) {
        buffer.append(reinterpret_cast<const char*>(data + at), qsizetype(std::min(piece, size - at)));
        const auto cut = TarnwellCore::cutLiveViewRecords(buffer);
        if (const auto* record = std::get_if<std::optional<QByteArray>>(&cut); record && *record && (*record)->size() < 8)
            __builtin_trap();
        if (buffer.size() > qsizetype(size)) __builtin_trap();
    }
    return 0;
}
