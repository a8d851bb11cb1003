#pragma once
// Cutting the live-view byte stream into packets: a u16 little-endian length
// (of the whole packet), 16 header bytes, one JPEG. Only the newest whole
// packet of a read is kept.

#include <QByteArray>
#include <optional>

namespace TarnwellCore {

class FujiLiveViewPackets {
public:
    static constexpr qsizetype headerLength = 18;

    struct Split {
        std::optional<QByteArray> newest;  // the last whole packet
        int dropped = 0;                   // whole packets before it
        bool malformed = false;            // a length below 2: the stream cannot go on
    };
    // Takes the whole packets from the front of the buffer; an incomplete
    // one stays. A malformed length empties the buffer.
    static Split takeWholePackets(QByteArray& buffer);
};

}  // namespace TarnwellCore
