// Reads the input as a USB PTP response or event container, with and
// without a data phase beside it: a message or nothing, never a crash.
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto event = parsePTPContainer(bytes, std::nullopt);
    const auto response = parsePTPContainer(bytes, bytes.left(7));
    if (event.has_value() != response.has_value()) __builtin_trap();
    if (event) {
        const bool wellFormed = size >= 12 && (size - 12) % 4 == 0;
        if (!wellFormed) __builtin_trap();
        if (qsizetype(event->parameters().value_or(QList<quint32>{}).size()) != qsizetype(size - 12) / 4) __builtin_trap();
        if (event->dataPhase()) __builtin_trap();
    }
    return 0;
}
