/*
 * Turns the value field of a TIFF entry into one integer and one floating value, whatever the
 * stored type. The constructor reads tag and type, then hands the field to the decoder, which goes
 * back to the whole buffer just for rationals, as their eight bytes do not fit in the field.
 */
#include "TarnwellCore/UtilityHelpers/IFDEntry.h"

namespace TarnwellCore {

uint16_t TiffBytes::u16(const unsigned char* p, bool bigEndian) {
    return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

uint32_t TiffBytes::u32(const unsigned char* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

IFDEntry::IFDEntry(const unsigned char* raw, bool bigEndian, const unsigned char* data, uint64_t length)
    : entryId(TiffBytes::u16(raw, bigEndian)), entryType(TiffBytes::u16(raw + 2, bigEndian)) {
    setValuesFromRawValue(raw + 8, entryType, bigEndian, data, length);
}

void IFDEntry::setValuesFromRawValue(const unsigned char* field, uint16_t type, bool bigEndian,
                                     const unsigned char* data, uint64_t length) {
    switch (type) {
    case 3:
        // A short fills the first two bytes of the field: big-endian 00 06 00 00 is 6, where a
        // four-byte read would give 393216.
        integerValue = TiffBytes::u16(field, bigEndian);
        break;
    case 2:
    case 4:
    case 7:
        integerValue = TiffBytes::u32(field, bigEndian);
        break;
    case 8:
        integerValue = int16_t(TiffBytes::u16(field, bigEndian));
        break;
    case 9:
        integerValue = int32_t(TiffBytes::u32(field, bigEndian));
        break;
    case 5:
    case 10: {
        integerValue = 0;
        floatValue = 0;
        const uint64_t offset = TiffBytes::u32(field, bigEndian);
        // The sum is 64-bit, so an offset of 0xFFFFFFFF cannot wrap past the check; out of range,
        // both values stay 0.
        if (offset + 8 > length) return;
        const uint32_t n = TiffBytes::u32(data + offset, bigEndian);
        const uint32_t d = TiffBytes::u32(data + offset + 4, bigEndian);
        // A zero denominator gives 0, never a division by zero.
        if (d == 0) return;
        if (type == 5) {
            // For 1/200 the integer is 0 and the floating value 0.005.
            integerValue = int64_t(n / d);
            floatValue = double(n) / double(d);
        } else {
            // Widened to 64 bits because -2147483648 / -1 overflows in 32.
            const int64_t sn = int32_t(n), sd = int32_t(d);
            integerValue = sn / sd;
            floatValue = double(sn) / double(sd);
        }
        return;
    }
    default:
        // The remaining types take the first byte as the lowest in either byte order, so 05 00 00
        // 00 is 5.
        integerValue = TiffBytes::u32(field, false);
        break;
    }
    floatValue = double(integerValue);
}

QString IFDEntry::description() const {
    return QStringLiteral("IFDEntry: Id 0x%1, value %2").arg(entryId, 0, 16).arg(integerValue);
}

}  // namespace TarnwellCore
