/*
 * Answers whether ProRes 4444 can be encoded, from FFmpeg's encoder list or an atomic override,
 * and builds quarter-turn matrices.
 */
#include "platform/media/MediaTypes.h"

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {

namespace {
// -1: ask the encoder list; 0 or 1: the overridden answer.
std::atomic<int> alphaOverride{-1};
}  // namespace

bool alphaCodecAvailable() {
    if (const int fixed = alphaOverride.load(); fixed >= 0) return fixed == 1;
    return avcodec_find_encoder_by_name("prores_ks") != nullptr;
}

void overrideAlphaCodecAvailable(std::optional<bool> available) {
    alphaOverride = available ? int(*available) : -1;
}

AffineTransform AffineTransform::rotation(int degrees) {
    // Brings negative and repeated turns into 0 to 359, so -90 becomes 270; an angle that is no
    // quarter turn gives the identity.
    switch (((degrees % 360) + 360) % 360) {
    case 90: return {0, 1, -1, 0, 0, 0};
    case 180: return {-1, 0, 0, -1, 0, 0};
    case 270: return {0, -1, 1, 0, 0, 0};
    default: return {};
    }
}

}  // namespace platform
