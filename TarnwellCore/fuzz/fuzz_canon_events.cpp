// Walks the input as a Canon GetEvent data phase.
#include "TarnwellCore/Canon/PTPIP/EOSPTPEvent.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype total = 0;
    for (const EOSPTPEvent& event : EOSPTPEvent::eventsFromDataPhase(bytes)) {
        total += event.rawPacket().size();
        if (event.rawPacket().size() < EOSPTPEvent::headerLength) __builtin_trap();
    }
    // The packets together must not exceed the input, as they could if they overlapped or ran past
    // its end.
    if (total > bytes.size()) __builtin_trap();
    return 0;
}
