#pragma once
// Sony setting codes as positions in the display and conversion tables, the
// drive-mode code split into its fields, and the live-view point clamp.

#include <QPointF>
#include <QtGlobal>

namespace TarnwellCore {

inline constexpr int SonyAFSystemNone = 14;
inline constexpr int SonyWhiteBalanceNone = 16;
inline constexpr int SonyDriveModeNone = 17;
inline constexpr int SonyBracketStepNone = 4;

int sonyAFSystemPosition(quint64 code);      // property 0xD22C
int sonyWhiteBalancePosition(quint64 code);  // property 0x5005
int sonyDriveModePosition(quint64 code);     // property 0x5013
int sonyBracketStepPosition(quint8 code);
int sonyBracketStepPositionOdd(quint8 code);
// The AF-system codes in position order.
const quint16* sonyAFSystemCodes();

struct SonyDriveModeComponents {
    quint8 kind = 0;
    quint8 group = 0;
    quint8 digit2 = 0;
    quint8 digit1 = 0;
    quint8 digit0 = 0;
    bool operator==(const SonyDriveModeComponents&) const = default;
};
SonyDriveModeComponents sonyDriveModeComponents(quint32 code);

// The point inside 64..576 by 48..432 of the 640 by 480 live-view space.
QPointF clampedSonyLiveViewPoint(QPointF point);

}  // namespace TarnwellCore
