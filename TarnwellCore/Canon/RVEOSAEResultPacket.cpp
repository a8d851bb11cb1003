/*
 * Decodes an auto-exposure result payload into shutter, aperture and ISO readings and an optional
 * light meter value. A flag word in the 8-byte header tells which records follow; decode() walks
 * them in fixed order with a running offset, so each record's size must be right for the next to
 * be found. Modern and legacy payloads differ in record sizes, and an unknown format is settled by
 * total length.
 */
#include "TarnwellCore/Canon/RVEOSAEResultPacket.h"

#include "Exvara/TWLAutoApertureValue.h"
#include "Exvara/TWLAutoISOValue.h"
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"
#include "TarnwellCore/Canon/TWLCanonExposureValues.h"

namespace TarnwellCore {

namespace {
// The cast keeps bytes above 127 positive where char is signed.
quint8 byteAt(const QByteArray& payload, qint64 offset) {
    return offset >= 0 && offset < payload.size() ? quint8(payload[qsizetype(offset)]) : 0;
}

struct SubRecord {
    quint8 status = 0;
    quint8 readingStatus = 0;
    quint32 raw = 0;
};

// A sub-record cut off by the end of the payload reads as zeros.
SubRecord readSubRecord(const QByteArray& payload, qint64 start, qint64 size, qint64 rawOffset, bool bigEndian16) {
    // A zeroed record has status 0, so decode() rejects it and clears that reading.
    if (start + size > payload.size()) return {};
    SubRecord r;
    r.status = byteAt(payload, start);
    r.readingStatus = byteAt(payload, start + 1);
    r.raw = bigEndian16 ? (quint32(byteAt(payload, start + rawOffset)) << 8) | byteAt(payload, start + rawOffset + 1)
                        : byteAt(payload, start + rawOffset);
    return r;
}
}  // namespace

// Sums of modern record sizes: bit 0x1 adds 2, 0x2 adds 7, 0x4 adds 9, 0x8 adds 7 and 0x100 adds
// 6. So 0x10F gives 2 + 7 + 9 + 7 + 6 = 31.
qint64 RVEOSAEResultPacket::modernStructBodySizeForOLCFlags(quint16 flags) {
    switch (flags) {
    case 0x2: case 0x8: return 7;
    case 0x3: case 0x4: case 0x9: return 9;
    case 0x5: return 11;
    case 0x6: case 0xB: case 0xC: return 16;
    case 0x7: case 0xD: return 18;
    case 0xA: return 14;
    case 0xE: return 23;
    case 0xF: return 25;
    case 0x103: case 0x109: return 15;
    case 0x105: return 17;
    case 0x107: case 0x10D: return 24;
    case 0x10B: return 22;
    case 0x10F: return 31;
    default: return noModernSize;
    }
}

std::optional<RVEOSAEResultPacket::Decoded> RVEOSAEResultPacket::decode(
    const QByteArray& payload, Format format, const std::shared_ptr<const TWLCanonAEResult>& previous) {
    if (payload.size() < 8) return std::nullopt;
    const quint16 flags = quint16(byteAt(payload, 4) | (quint16(byteAt(payload, 5)) << 8));
    if (format == Unknown) {
        const qint64 size = modernStructBodySizeForOLCFlags(flags);
        if (size == noModernSize) return std::nullopt;
        // With flags 0xF, a payload of 33 bytes (8 + 25) is modern; any other length is taken as
        // legacy.
        format = qint64(payload.size()) - 8 == size ? Modern : Legacy;
    }
    const bool modern = format == Modern;
    Decoded out;
    out.format = format;
    // Starting from a copy lets quantities whose flag is clear keep their previous reading.
    out.result = previous ? std::static_pointer_cast<TWLCanonAEResult>(previous->copy())
                          : std::make_shared<TWLCanonAEResult>();
    qint64 at = 8;
    if (flags & 0x1) at += 2;

    if (flags & 0x2) {
        const qint64 size = modern ? 7 : 6;
        const SubRecord r = readSubRecord(payload, at, size, 5, false);
        at += size;
        auto value = TWLCanonExposureValues::initWithCanonShutterSpeedValue(r.raw);
        // A flagged record that fails any test stores null, replacing the reading carried over.
        const bool keep = r.status == 1 && r.raw != 0 && r.readingStatus != 0 && value && value->isDeterminate();
        out.result->setShutterSpeedReading(keep ? std::make_shared<TWLCanonAEResultReading>(value, r.readingStatus) : nullptr);
    }
    if (flags & 0x4) {
        const qint64 size = modern ? 9 : 5;
        // The modern aperture is two bytes, high byte first, at offsets 6 and 7; the legacy one is
        // a single byte at 4.
        const SubRecord r = readSubRecord(payload, at, size, modern ? 6 : 4, modern);
        at += size;
        auto value = TWLCanonExposureValues::initWithCanonApertureValue(r.raw);
        const bool keep = r.status == 1 && r.raw != 0 && r.readingStatus != 0 && value &&
                          !std::dynamic_pointer_cast<Exvara::TWLAutoApertureValue>(value);
        out.result->setApertureReading(keep ? std::make_shared<TWLCanonAEResultReading>(value, r.readingStatus) : nullptr);
    }
    if (flags & 0x8) {
        const qint64 size = modern ? 7 : 4;
        const SubRecord r = readSubRecord(payload, at, size, 3, false);
        at += size;
        auto value = TWLCanonExposureValues::initWithCanonISOValue(r.raw);
        const bool keep = r.status == 1 && r.raw != 0 && r.readingStatus != 0 && value &&
                          !std::dynamic_pointer_cast<Exvara::TWLAutoISOValue>(value);
        out.result->setIsoReading(keep ? std::make_shared<TWLCanonAEResultReading>(value, r.readingStatus) : nullptr);
    }
    if (flags & 0x40) {
        qint64 start = at;
        // Blocks 0x10 and 0x20 precede the meter and are only skipped. Legacy flags 0x72 give 8 +
        // 6 + 4 + 6 = 24 as start.
        if (flags & 0x10) start += 4;
        if (flags & 0x20) start += 6;
        // A cut-off block still yields a meter, built from zeros.
        const bool whole = start + 8 <= payload.size();
        const quint8 status = whole ? byteAt(payload, start + 1) : 0;
        const quint8 reading = whole ? byteAt(payload, start + 2) : 0;
        LightMeter meter;
        meter.status = unsigned(RVEOSPropertyValues::lightMeterStatusFromEOSLightMeterStatus(status));
        meter.reading = TWLCanonExposureValues::initWithCanonEVValue(reading);
        out.lightMeter = meter;
    }
    return out;
}

}  // namespace TarnwellCore
