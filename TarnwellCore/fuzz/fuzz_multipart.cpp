// Reads the input as a multipart body with a fixed boundary.
#include "TarnwellCore/UtilityHelpers/HTTPMultipartParsing.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)TarnwellCore::HTTPMultipartParsing::parts(bytes, QStringLiteral("XyZ"));
    (void)TarnwellCore::HTTPMultipartParsing::boundaryFromContentType(QString::fromUtf8(bytes));
    return 0;
}
