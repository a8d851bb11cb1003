// Reads the input as the header extension of a live-view frame's first packet.
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewFrame.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    quint32 expected = 0;
    const auto frame = TarnwellCore::TWLOlympusLiveViewFrame::readHeaderExtension(bytes, expected);
    if (frame && frame->afAreas().size() > 1) __builtin_trap();
    return 0;
}
