// Reads the input as a DeviceInfo dataset and as an ObjectInfo dataset.
#include "TarnwellCore/TransportHelpers/PTPObjectInfo.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto info = TWLPTPDeviceInfo::fromDeviceInfoPayload(bytes)) {
        (void)info->supportsOperation(0x1001);
        (void)info->description();
        // Passes the operation codes as property codes, so the input decides the list's length and
        // values. It runs last, so description() sees the dataset as parsed.
        info->updateWithSupportedVendorPropertyCodes(info->supportedOperations());
    }
    (void)PTP::ObjectInfo::fromData(bytes);
    return 0;
}
