#include "platform/media/MediaTypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {

bool alphaCodecAvailable() {
    return avcodec_find_encoder_by_name("prores_ks") != nullptr;
}

AffineTransform AffineTransform::rotation(int degrees) {
    switch (((degrees % 360) + 360) % 360) {
    case 90: return {0, 1, -1, 0, 0, 0};
    case 180: return {-1, 0, 0, -1, 0, 0};
    case 270: return {0, -1, 1, 0, 0, 0};
    default: return {};
    }
}

}  // namespace platform
