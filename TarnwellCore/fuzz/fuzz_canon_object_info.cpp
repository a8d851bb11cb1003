// Walks the input as EOS object listings of the three layouts and as a
// rating payload.
#include "TarnwellCore/Canon/Filesystem/RVEOSObjectInfo.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (auto layout : {EOSObjectInfoLayout::Legacy, EOSObjectInfoLayout::Legacy64Bit, EOSObjectInfoLayout::Modern}) {
        const auto entries = RVEOSObjectInfo::entriesInPayload(bytes, layout);
        // Every record takes at least four bytes of the payload.
        if (qsizetype(entries.size()) * 4 > bytes.size()) __builtin_trap();
        for (const auto& e : entries)
            if (e && e->record.bytes().size() != EOSObjectInfo64BitEx::length) __builtin_trap();
        RVEOSObjectInfo::parseRawObjectInfo(bytes, layout);
    }
    if (auto ratings = RVEOSObjectInfo::ratingsInPayload(bytes); ratings && ratings->size() * 13 > bytes.size()) __builtin_trap();
    return 0;
}
