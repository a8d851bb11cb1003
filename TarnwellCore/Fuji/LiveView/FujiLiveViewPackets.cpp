/*
 * Walks the buffer from length field to length field, keeping the latest complete packet and
 * counting those it replaces.
 */
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"

namespace TarnwellCore {

FujiLiveViewPackets::Split FujiLiveViewPackets::takeWholePackets(QByteArray& buffer) {
    Split split;
    qsizetype at = 0;
    while (buffer.size() - at >= 2) {
        const qsizetype length = quint8(buffer[at]) | (qsizetype(quint8(buffer[at + 1])) << 8);
        // Such a length cannot cover its own two bytes, and 0 would keep the loop in place for
        // ever.
        if (length < 2) {
            split.malformed = true;
            split.newest.reset();
            buffer.clear();
            return split;
        }
        if (buffer.size() - at < length) break;
        if (split.newest) ++split.dropped;
        split.newest = buffer.mid(at, length);
        at += length;
    }
    buffer.remove(0, at);
    return split;
}

}  // namespace TarnwellCore
