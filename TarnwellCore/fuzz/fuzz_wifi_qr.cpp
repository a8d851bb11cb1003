// Reads the input as the text of a camera's Wi-Fi QR code.
#include "TarnwellCore/Discovery/TWLCameraQRDecoding.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto details = TarnwellCore::TWLCameraQRDecoding::sharedInstance().decodeQRCode(text))
        (void)details->description();
    return 0;
}
