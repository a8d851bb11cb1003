// Decodes the input as an EOS exposure-result payload in every layout state.
#include "TarnwellCore/Canon/RVEOSAEResultPacket.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::shared_ptr<const TWLCanonAEResult> previous;
    for (auto format : {RVEOSAEResultPacket::Unknown, RVEOSAEResultPacket::Legacy, RVEOSAEResultPacket::Modern}) {
        // A format that fails to decode leaves previous unchanged, so Modern may be given the
        // Legacy result, the Unknown one, or null when neither of them decoded.
        if (auto decoded = RVEOSAEResultPacket::decode(bytes, format, previous)) {
            (void)decoded->result->description();
            previous = decoded->result;
        }
    }
    return 0;
}
