// Reads the input as the TXT record of an mDNS service.
#include "TarnwellCore/Discovery/TWLMDNSService.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)TarnwellCore::TWLMDNSService::dictionaryFromTXTRecordData(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
