/*
 * Decodes a little-endian focus payload into focus points, and builds the edited payload that
 * selects one of them. The constructor keeps the original bytes and records where the two flag
 * fields sit; payloadForInfoWithActivePoint later overwrites just those fields in a copy. Both
 * directions rely on a point's list index being its bit number in the flags.
 */
#include "TarnwellCore/Canon/LiveView/RVEOS6DFocusInfo.h"

#include <QtEndian>

namespace TarnwellCore {

namespace {
quint16 u16(const QByteArray& b, quint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); }
qint16 s16(const QByteArray& b, quint64 at) { return qFromLittleEndian<qint16>(b.constData() + at); }
quint32 flags(const QByteArray& b, quint64 at, quint64 length) {
    quint32 v = 0;
    for (quint64 i = 0; i < length; ++i) v |= quint32(uchar(b[qsizetype(at + i)])) << (8 * i);
    return v;
}
}  // namespace

RVEOS6DFocusInfo::RVEOS6DFocusInfo(const QByteArray& payload) : RVEOSFocusInfo({}, QSizeF()), originalFocusInfo_(payload) {
    if (payload.size() < 20) return;
    const quint64 n = u16(payload, 8), p = u16(payload, 10);
    aspect_ = QSizeF(u16(payload, 12), u16(payload, 14));
    if (p == 0) return;
    const quint64 f = p <= 16 ? 2 : 4;
    // The arrays and both flag fields must lie inside the payload, and every point needs its entries.
    if (20 + 8 * n + 2 * f > quint64(payload.size()) || p > n) return;
    // Four arrays of n 16-bit values follow the 20-byte header, so n = 31 puts the focused flags
    // at 268 and, with 4-byte fields, the active flags at 272.
    focusedOffset_ = 20 + 8 * n;
    activeOffset_ = focusedOffset_ + f;
    flagLength_ = f;
    const quint32 focused = flags(payload, focusedOffset_, f), active = flags(payload, activeOffset_, f);
    const double aw = aspect_.width(), ah = aspect_.height();
    for (quint64 i = 0; i < p; ++i) {
        const int w = s16(payload, 20 + 2 * i), h = s16(payload, 20 + 2 * n + 2 * i);
        const int cx = s16(payload, 20 + 4 * n + 2 * i), cy = s16(payload, 20 + 6 * n + 2 * i);
        const bool hasBit = i < 32;
        // The flags hold at most 32 bits, and hasBit also stops a shift by 32 or more, which is
        // undefined. With aspect height 1000, cy = 100 and h = 50, the stored y is 100 + 25 + 500
        // = 625.
        points_.append(std::make_shared<RVEOSFocusPoint>(hasBit && (active >> i) & 1, hasBit && (focused >> i) & 1,
                                                         QRectF(cx - w / 2 + aw * 0.5, cy + h / 2 + ah * 0.5, w, h)));
    }
}

std::optional<QByteArray> RVEOS6DFocusInfo::payloadForInfoWithActivePoint(const TWLFocusPoint& point) const {
    qsizetype index = -1;
    for (qsizetype i = 0; i < points_.size(); ++i)
        if (points_[i].get() == &point) index = i;
    if (index < 0 || index >= 32 || originalFocusInfo_.isEmpty() || !flagLength_ || !focusedOffset_ || !activeOffset_)
        return std::nullopt;
    QByteArray payload = originalFocusInfo_;
    const quint32 bit = quint32(1) << index;
    for (quint64 i = 0; i < flagLength_; ++i) {
        payload[qsizetype(focusedOffset_ + i)] = 0;
        payload[qsizetype(activeOffset_ + i)] = char((bit >> (8 * i)) & 0xFF);
    }
    return payload;
}

}  // namespace TarnwellCore
