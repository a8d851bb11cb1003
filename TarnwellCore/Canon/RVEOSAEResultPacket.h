#pragma once
// Decoding of one EOS exposure-result record (event 0xC1A5): the content
// flags announce sub-records in flag order; the layout (legacy or modern)
// is detected from the first record whose flags have a modern body size.
// Every sub-record is read only within the payload.

#include "TarnwellCore/Canon/TWLCanonAEResult.h"

#include <QByteArray>
#include <limits>
#include <optional>

namespace TarnwellCore {

class RVEOSAEResultPacket {
public:
    enum Format : int { Unknown = 0, Legacy = 1, Modern = 2 };
    static constexpr qint64 noModernSize = std::numeric_limits<qint64>::max();

    struct LightMeter {
        unsigned status = 0;  // universal light-meter status
        std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> reading;
    };
    struct Decoded {
        Format format = Unknown;
        // The new result: readings of this record over those of the previous one.
        std::shared_ptr<TWLCanonAEResult> result;
        std::optional<LightMeter> lightMeter;
    };

    // Payload bytes after the first 8 for a modern record with these flags.
    static qint64 modernStructBodySizeForOLCFlags(quint16 flags);
    // None when the record is ignored (too short, or format unknown and undetectable).
    static std::optional<Decoded> decode(const QByteArray& payload, Format format,
                                         const std::shared_ptr<const TWLCanonAEResult>& previous);
};

}  // namespace TarnwellCore
