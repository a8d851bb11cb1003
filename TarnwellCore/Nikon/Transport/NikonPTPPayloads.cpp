/*
 * Decodes little-endian payloads into events, property codes, the connection acknowledgement and
 * the pairing code. The two byte readers do no bounds checks, so each caller compares offset and
 * size first. Cut-off lists end at the last item that fits, while the single values come back as
 * none when too short.
 */
#include "TarnwellCore/Nikon/Transport/NikonPTPPayloads.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"

namespace TarnwellCore {

namespace {
constexpr quint16 unknownEventCode = 0x4000;

// The casts to quint8 stop a negative char from spreading its sign bits: bytes 01 C1 read as
// 0xC101.
quint16 u16At(QByteArrayView d, qsizetype at) { return quint16(quint8(d[at]) | (quint8(d[at + 1]) << 8)); }
quint32 u32At(QByteArrayView d, qsizetype at) {
    return quint32(quint8(d[at])) | (quint32(quint8(d[at + 1])) << 8) | (quint32(quint8(d[at + 2])) << 16) |
           (quint32(quint8(d[at + 3])) << 24);
}
TWLPTPMessage eventMessage(quint16 code, QList<quint32> parameters) {
    return TWLPTPMessage(TWLPTPMessage::typeEvent, code, std::move(parameters), std::nullopt);
}
}  // namespace

QList<TWLPTPMessage> NikonPTPPayloads::getEventEvents(QByteArrayView payload) {
    QList<TWLPTPMessage> events;
    if (payload.size() < 2) return events;
    const quint16 count = u16At(payload, 0);
    for (qsizetype k = 0; k < count; ++k) {
        // Records are six bytes, a code and one parameter, after the two-byte count; record 1
        // starts at offset 8.
        const qsizetype at = 2 + 6 * k;
        if (at + 6 > payload.size()) break;
        const quint16 code = u16At(payload, at);
        if (code == unknownEventCode) continue;
        events.append(eventMessage(code, {u32At(payload, at + 2)}));
    }
    return events;
}

QList<TWLPTPMessage> NikonPTPPayloads::getEventExEvents(QByteArrayView payload) {
    QList<TWLPTPMessage> events;
    if (payload.size() <= 4 || u32At(payload, 0) == 0) return events;
    // The header's count does not bound the loop: events run to the end of the payload.
    qsizetype at = 4;
    while (at + 4 <= payload.size()) {
        const quint16 code = u16At(payload, at);
        const quint16 count = u16At(payload, at + 2);
        at += 4;
        QList<quint32> parameters;
        for (quint16 i = 0; i < count && at + 4 <= payload.size(); ++i, at += 4) parameters.append(u32At(payload, at));
        // Tested only after the parameters are read, because the offset must move past a skipped
        // event's parameters too.
        if (code != unknownEventCode) events.append(eventMessage(code, std::move(parameters)));
    }
    return events;
}

QList<quint16> NikonPTPPayloads::vendorPropertyCodes(QByteArrayView payload) {
    QList<quint16> codes;
    if (payload.size() < 4) return codes;
    const quint32 count = u32At(payload, 0);
    // Stops at the announced count or the end of the data, whichever comes first.
    for (qsizetype at = 4; quint32(codes.size()) < count && at + 2 <= payload.size(); at += 2)
        codes.append(u16At(payload, at));
    return codes;
}

std::optional<NikonPTPPayloads::InitCommandAck> NikonPTPPayloads::initCommandAck(QByteArrayView payload) {
    if (payload.size() < 4) return std::nullopt;
    InitCommandAck ack;
    ack.sessionId = u32At(payload, 0);
    // The name lies between 20 leading and 6 trailing bytes, so a 40-byte payload holds 14 bytes
    // of it, or 7 UTF-16 units.
    ack.deviceHostName = QString();
    // number (4), camera GUID (16), name, terminator (2), version (4)
    if (payload.size() >= 27) ack.deviceHostName = decodeUtf16LittleEndian(payload.sliced(20, payload.size() - 26));
    return ack;
}

std::optional<QString> NikonPTPPayloads::pairingCode(QByteArrayView payload) {
    if (payload.size() < 4) return std::nullopt;
    const quint32 count = u32At(payload, 0);
    // Added in 64 bits, so a count near the 32-bit limit cannot wrap and pass the test.
    if (count == 0 || qint64(payload.size()) < qint64(count) + 4) return std::nullopt;
    QString code;
    // Bytes 1, 2, 3, 4 give "1234"; a byte of 12 contributes two digits.
    for (qsizetype i = 0; i < qsizetype(count); ++i) code += QString::number(quint8(payload[4 + i]));
    return code;
}

}  // namespace TarnwellCore
