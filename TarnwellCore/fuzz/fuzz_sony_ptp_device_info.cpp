// Reads the input as Sony's extended device info (0x9202); the lists can
// never hold more codes than the bytes carry.
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto info = TarnwellCore::parseSonyExtendedDeviceInfo(bytes);
    if (info && (info->propertyCodes.size() + info->controlCodes.size()) * 2 > bytes.size()) __builtin_trap();
    return 0;
}
