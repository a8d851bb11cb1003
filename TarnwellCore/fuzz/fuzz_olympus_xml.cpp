// Reads the input as a camera's command list and as its camera information,
// and walks everything the device info answers.
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TarnwellCore::TWLOlympusDeviceInfo info(bytes, bytes, std::nullopt, QStringLiteral("192.168.0.10"));
    if (info.totalSlotCount() == 0 || info.inUseSlotCount() == 0) __builtin_trap();
    (void)info.supportedModes();
    (void)info.largestSupportedLiveViewSize();
    (void)info.suggestedLiveViewSize();
    (void)info.suggestedImagePreviewSize();
    for (const auto& endpoint : info.endpoints()) (void)endpoint.description();
    (void)info.description();
    return 0;
}
