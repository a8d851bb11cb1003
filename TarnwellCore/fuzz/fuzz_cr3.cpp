// Reads the input as a CR3 box tree.
#include "TarnwellCore/UtilityHelpers/CR3Parser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)TarnwellCore::CR3Parser::extractPreviewAndThumbnail(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
