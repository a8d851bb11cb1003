// Reads the input after its first byte as a Sony property-description
// dataset of the protocol version that byte picks; what parses must describe
// no more properties than the bytes could hold.
#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace TarnwellCore;
    if (size < 1) return 0;
    const auto version = static_cast<SonyConnectionVersion>(data[0] % 4);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const auto parsed = SonyPropertyDescription::descriptions(bytes, version);
    if (parsed && qsizetype(parsed->size()) * 7 > bytes.size()) __builtin_trap();
    if (parsed)
        for (const auto& d : *parsed) (void)d.valueSetType(), (void)d.settableValues();
    return 0;
}
