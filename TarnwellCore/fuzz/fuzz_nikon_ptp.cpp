// Reads the input as each kind of bytes a Nikon camera sends over PTP/IP.
#include "TarnwellCore/Nikon/Transport/NikonPTPPayloads.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& e : NikonPTPPayloads::getEventEvents(bytes)) (void)e.firstParameter();
    for (const auto& e : NikonPTPPayloads::getEventExEvents(bytes)) (void)e.parameters();
    (void)NikonPTPPayloads::vendorPropertyCodes(bytes);
    (void)NikonPTPPayloads::initCommandAck(bytes);
    (void)NikonPTPPayloads::pairingCode(bytes);
    return 0;
}
