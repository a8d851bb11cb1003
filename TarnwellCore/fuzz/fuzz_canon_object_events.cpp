// Decodes the input as the payload of every EOS object event.
#include "TarnwellCore/Canon/Filesystem/RVEOSObjectInfo.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (quint32 code : {0xC181u, 0xC187u, 0xC1A7u, 0xC1A8u, 0xC1B6u, 0xC1B7u}) {
        const auto entry = RVEOSObjectInfo::entryFromObjectEvent(code, bytes);
        // An entry from a payload below the code's least length would mean fields were read past
        // the end.
        if (entry && bytes.size() < RVEOSObjectInfo::leastObjectEventLength(code)) __builtin_trap();
        // A name cannot be longer than the payload it came from.
        if (entry && entry->name.size() > bytes.size()) __builtin_trap();
    }
    return 0;
}
