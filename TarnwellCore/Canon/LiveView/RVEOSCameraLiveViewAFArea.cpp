/*
 * Turns an AF-area record into area objects and formats one as text. The list builder limits the
 * count to what the payload holds, then passes the start address of each entry to the constructor,
 * which reads six little-endian words without a length check of its own.
 */
#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewAFArea.h"

#include <QString>
#include <QtEndian>

namespace TarnwellCore {

namespace {
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }
}  // namespace

// Focus depends on the low four bits alone, so 0x11 counts as focused, while the active word must
// be exactly 1.
RVEOSCameraLiveViewAFArea::RVEOSCameraLiveViewAFArea(const char* r)
    : focused_((u32(r) & 0xF) == 1), active_(u32(r + 4) == 1), rect_(u32(r + 8), u32(r + 12), u32(r + 16), u32(r + 20)) {}

QList<std::shared_ptr<TWLCameraLiveViewAFArea>> RVEOSCameraLiveViewAFArea::liveViewAFAreasWithPayload(const QByteArray& payload) {
    QList<std::shared_ptr<TWLCameraLiveViewAFArea>> areas;
    if (payload.size() < 4) return areas;
    // The count never reaches past the records present.
    const quint64 count = std::min<quint64>(u32(payload.constData()), quint64(payload.size() - 4) / recordLength);
    // A 60-byte payload that claims 5 areas gives (60 - 4) / 24 = 2.
    for (quint64 i = 0; i < count; ++i)
        areas.append(std::make_shared<RVEOSCameraLiveViewAFArea>(payload.constData() + 4 + i * recordLength));
    return areas;
}

QString RVEOSCameraLiveViewAFArea::description() const {
    auto yesNo = [](bool v) { return v ? QStringLiteral("YES") : QStringLiteral("NO"); };
    return QStringLiteral("RVEOSCameraLiveViewAFArea: Focused: %1, Active: %2, X: %3, Y: %4, Width: %5, Height %6")
        .arg(yesNo(focused_), yesNo(active_))
        .arg(rect_.x())
        .arg(rect_.y())
        .arg(rect_.width())
        .arg(rect_.height());
}

}  // namespace TarnwellCore
