// Reads the input after its first byte as a Sony live-view dataset of the
// version and zoom that byte picks, without decoding the JPEG; a frame's
// focus areas stay within what the bytes could describe.
#include "TarnwellCore/Sony/PTP/SonyPTPLiveView.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace TarnwellCore;
    if (size < 1) return 0;
    const auto version = (data[0] & 1) ? SonyConnectionVersion::rcp3 : SonyConnectionVersion::rcp2;
    std::optional<SonyLiveViewZoomPosition> zoom;
    if (data[0] & 2) zoom = SonyLiveViewZoomPosition::fromRaw((quint64(data[0] >> 2) << 32) | 0x01400090);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const auto frame = SonyLiveViewFrame::make(bytes, false, version, zoom);
    if (frame && qsizetype(frame->afAreas().size()) * 24 > bytes.size()) __builtin_trap();
    return 0;
}
