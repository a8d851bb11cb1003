/*
 * Turns raw camera codes into small table positions and splits drive-mode codes into fields. The
 * setting lookups share one search over fixed arrays, and the drive-mode split uses such a
 * position to group the plain modes, then falls back to the code's hex digits. No state is kept.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPCodeTables.h"

#include <algorithm>
#include <array>

namespace TarnwellCore {

namespace {

// The order here is the position callers see, so inserting a code shifts all later ones.
constexpr std::array<quint16, 14> afSystemCodes{0x1,   0x2,   0x3,   0x101, 0x102, 0x103, 0x104,
                                                0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207};
constexpr std::array<quint16, 16> whiteBalanceCodes{0x2,    0x4,    0x8011, 0x8010, 0x6,    0x8001, 0x8002, 0x8003,
                                                    0x8004, 0x7,    0x8030, 0x8012, 0x8020, 0x8021, 0x8022, 0x8023};
constexpr std::array<quint16, 17> driveModeCodes{0x2,    0x8010, 0x8015, 0x8012, 0x8003, 0x8004,
                                                 0x8005, 0x8008, 0x8009, 0x800C, 0x800D, 0x800E,
                                                 0x800F, 0x8028, 0x8018, 0x8029, 0x8019};

// A miss returns N, so the lengths 14, 16 and 17 must match the None constants in the header.
template <size_t N>
int positionIn(const std::array<quint16, N>& codes, quint64 code) {
    for (size_t i = 0; i < N; ++i)
        if (codes[i] == code) return int(i);
    return int(N);
}

}  // namespace

const quint16* sonyAFSystemCodes() { return afSystemCodes.data(); }
int sonyAFSystemPosition(quint64 code) { return positionIn(afSystemCodes, code); }
int sonyWhiteBalancePosition(quint64 code) { return positionIn(whiteBalanceCodes, code); }
int sonyDriveModePosition(quint64 code) { return positionIn(driveModeCodes, code); }

int sonyBracketStepPosition(quint8 code) {
    // Indexed by half the code: 0, 6, 8 and 14 give 0, 1, 2 and 3; other even codes give 4.
    constexpr std::array<int, 8> evenPositions{0, 4, 4, 1, 2, 4, 4, 3};
    if (code > 14 || code % 2 != 0) return SonyBracketStepNone;
    return evenPositions[code / 2];
}

int sonyBracketStepPositionOdd(quint8 code) {
    if (code == 0) return SonyBracketStepNone;
    // Code 7 becomes 6 and so position 1.
    return sonyBracketStepPosition(quint8(code - 1));
}

SonyDriveModeComponents sonyDriveModeComponents(quint32 v) {
    if (v == 0) return {10, 0, 0, 0, 0};
    const quint8 d0 = v & 0xF, d1 = (v >> 4) & 0xF, d2 = (v >> 8) & 0xF, d4 = (v >> 16) & 0xF;
    if (v >= 0x8110 && v < 0x8978 && d4 == 0 && d2 != 0) {
        // 0x8536 gives {4, 5, 5, 3, 6}, while 0x8537 gives {3, 4, 5, 3, 7}.
        if (d0 == 0 || d0 == 6 || d0 == 8 || d0 == 14) return {4, 5, d2, d1, d0};
        if (d0 == 1 || d0 == 7 || d0 == 9 || d0 == 15) return {3, 4, d2, d1, d0};
    }
    const int position = sonyDriveModePosition(v);
    if (position == 0) return {1, 1, 0, 0, 0};
    if (position <= 3) return {1, 1, 0, 0, d0};
    if (position <= 6) return {2, 3, 0, 0, d0};
    if (position <= 12) return {7, 8, 0, 0, d0};
    if (position <= 14) return {5, 6, 0, 0, d0};
    if (position <= 16) return {6, 7, 0, 0, d0};
    // Indexed by the fifth hex digit; 9 marks digits without a kind. 0x50300 gives {4, 5, 3, 0,
    // 0}.
    constexpr std::array<quint8, 11> kindByDigit4{0, 1, 9, 2, 3, 4, 5, 6, 7, 9, 8};
    const quint8 kind = d4 < kindByDigit4.size() ? kindByDigit4[d4] : 9;
    return {kind, d4, d2, d1, d0};
}

QPointF clampedSonyLiveViewPoint(QPointF p) {
    return {std::clamp(p.x(), 64.0, 576.0), std::clamp(p.y(), 48.0, 432.0)};
}

}  // namespace TarnwellCore
