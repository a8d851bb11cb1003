#pragma once
// What a decoder needs to know of an encoded frame: codec and pixel size.

#include <cstdint>

namespace TarnwellCore {

struct TWLVideoFormatDescription {
    static constexpr uint32_t CodecJPEG = 0x6A706567;  // 'jpeg'

    uint32_t codec = CodecJPEG;  // four-character code
    int32_t width = 0;
    int32_t height = 0;

    friend bool operator==(const TWLVideoFormatDescription&, const TWLVideoFormatDescription&) = default;
};

}  // namespace TarnwellCore
