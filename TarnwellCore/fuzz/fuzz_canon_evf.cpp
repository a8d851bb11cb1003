// Parses the input as an EOS viewfinder payload (with and without decoding)
// and as focus information, then selects every focus point.
#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewFrame.h"
#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (bool decode : {false, true}) {
        auto frame = RVEOSCameraLiveViewFrame::initWithPayload(bytes, decode);
        if (frame && frame->rawPixelData().size() > 3 * bytes.size() + 16) __builtin_trap();
    }
    if (auto info = RVEOSFocusInfo::initWithFocusInfoValue(bytes)) {
        for (const auto& point : info->points()) {
            const auto payload = info->payloadForInfoWithActivePoint(*point);
            if (payload && payload->size() != bytes.size()) __builtin_trap();
            info->translateRectOfPoint(*point, QRectF(0, 0, 100, 100));
        }
    }
    return 0;
}
