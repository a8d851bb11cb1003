// The live-view stream in reads of varying sizes (each read's size from the
// input), cut into packets as the streamer cuts them.
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype readSize = 1 + data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray buffer;
    for (qsizetype at = 0; at < stream.size(); at += readSize) {
        buffer.append(stream.mid(at, readSize));
        const qsizetype before = buffer.size();
        const auto split = FujiLiveViewPackets::takeWholePackets(buffer);
        if (buffer.size() > before) __builtin_trap();
        if (split.malformed) {
            if (!buffer.isEmpty() || split.newest) __builtin_trap();
            continue;
        }
        if (split.newest) {
            const qsizetype length = quint8((*split.newest)[0]) | (qsizetype(quint8((*split.newest)[1])) << 8);
            if (length != split.newest->size() || length < 2) __builtin_trap();
        }
        if (split.dropped > 0 && !split.newest) __builtin_trap();
    }
    return 0;
}
