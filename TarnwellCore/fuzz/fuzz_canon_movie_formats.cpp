// Reads the input as movie-quality data in each of the three layouts.
#include "TarnwellCore/Canon/TWLCanonVideoFormatDescription.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (qsizetype length : {qsizetype(28), qsizetype(36), qsizetype(40), bytes.size()}) {
        // Pads with zero bytes or cuts to the exact length: a 30-byte input is tried as 28, 36 and
        // 40 bytes, then unchanged as 30.
        const QByteArray sized = bytes.leftJustified(length, '\0', true);
        if (auto d = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(sized)) {
            (void)d->localizedDisplayValue();
            (void)d->frameRate();
        }
    }
    return 0;
}
