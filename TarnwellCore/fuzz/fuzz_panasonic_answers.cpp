// Reads the input as a cam.cgi answer (result check, capabilities) and as a
// UPnP device description on the camera's host.
#include "TarnwellCore/Panasonic/PanasonicDeviceCapabilities.h"
#include "TarnwellCore/Panasonic/PanasonicRequestHandler.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<QString> result;
    if (!TarnwellCore::PanasonicRequestHandler::responseIndicatesFailure(bytes, result) && result &&
        result->startsWith(QLatin1String("err_")))
        __builtin_trap();
    TarnwellCore::PanasonicDeviceCapabilities::fromData(bytes);
    if (const auto d = TarnwellCore::PanasonicService::readDeviceDescription(bytes, QStringLiteral("192.168.54.1")))
        if (d->contentControlUrl.host() != QLatin1String("192.168.54.1")) __builtin_trap();
    return 0;
}
