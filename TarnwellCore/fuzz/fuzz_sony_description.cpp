// Reads the input as a Sony camera's UPnP device description.
#include "TarnwellCore/Sony/TWLSonyDeviceDescription.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto d = TarnwellCore::TWLSonyDeviceDescription::parse(xml))
        for (auto it = d->serviceURLsByType.cbegin(); it != d->serviceURLsByType.cend(); ++it)
            if (it.key().isEmpty()) __builtin_trap();
    return 0;
}
