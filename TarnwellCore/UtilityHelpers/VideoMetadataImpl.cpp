/*
 * Formats the stored values as one line of text.
 */
#include "TarnwellCore/UtilityHelpers/VideoMetadataImpl.h"

namespace TarnwellCore {

QString VideoMetadataImpl::description() const {
    // The codec is zero-padded to at least two hex digits, so 5 prints as 0x05.
    return QStringLiteral("Frame size: %1x%2, frame rate: %3, duration: %4, codec: 0x%5")
        .arg(frameSize_.width(), 0, 'f', 0)
        .arg(frameSize_.height(), 0, 'f', 0)
        .arg(frameRate_, 0, 'f', 2)
        .arg(duration_, 0, 'f', 2)
        .arg(codec_, 2, 16, QLatin1Char('0'));
}

}  // namespace TarnwellCore
