// Parses the input as every answer of the legacy PowerShot object protocol:
// the XML answers, and (split at its first byte) a multipart object-data answer.
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotObjectProtocol.h"

#include <cstdint>

using namespace TarnwellCore;
using Protocol = LegacyPowerShotObjectProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Protocol::parseObjectCount(bytes);
    if (auto groups = Protocol::parseGroupedListing(bytes); groups && groups->size() > bytes.size()) __builtin_trap();
    if (auto dataSize = Protocol::parseObjectProperty(bytes); dataSize && *dataSize < 0) __builtin_trap();
    Protocol::xmlElementIntegerValue(QString::fromUtf8(bytes));
    const qsizetype split = bytes.isEmpty() ? 0 : std::min<qsizetype>(uchar(bytes[0]), bytes.size() - 1);
    const QVariantMap headers{{QStringLiteral("Content-Type"), QString::fromUtf8(bytes.mid(1, split))}};
    if (auto answer = Protocol::parseObjectData(headers, bytes.mid(1 + split)); answer && answer->chunk.size() > bytes.size())
        __builtin_trap();
    return 0;
}
