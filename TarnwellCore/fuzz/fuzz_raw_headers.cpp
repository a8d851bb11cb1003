// Reads the input as a RAW header, an EXIF block and the head of a JPEG.
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto list = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(bytes))
        for (const auto& d : *list) (void)d.description();
    (void)TWLRAWImageDescription::metadataInEXIFHeader(bytes);
    if (size > 2 && data[0] == 0xFF) (void)TWLRAWImageDescription::metadataInJPEGHeader(bytes);
    return 0;
}
