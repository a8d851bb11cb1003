// Reads the input as an SSDP datagram.
#include "TarnwellCore/Discovery/TWLSSDPService.h"

#include <cstdint>

using namespace TarnwellCore;

// The readers and the service object each get the raw bytes, so each has to cope with any datagram
// on its own. Results are discarded: only returning normally counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)SSDP::kindOfPacket(bytes);
    (void)SSDP::valueForKey(QStringLiteral("USN:"), bytes);
    const TWLSSDPService service(bytes);
    (void)service.serviceHost();
    (void)service.description();
    (void)service.isEqual(service);
    return 0;
}
