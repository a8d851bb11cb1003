/*
 * Builds and reads the bytes of a camera connection through DataWriter and DataReader, keeping no
 * state between calls. initCommandRequest shortens the client name with truncatedClientName before
 * encoding it, and parseInitCommandAck reads the camera's answer. container and parseEventList
 * work on their own. Both parsers check the size before each read, and input too short for the
 * first field gives none.
 */
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <QTextBoundaryFinder>

namespace TarnwellCore {

// Counts graphemes, so a character made of several UTF-16 units is kept or dropped whole.
// finder.position() is an index in UTF-16 units, which is what left() takes.
QString FujiPTPPayloads::truncatedClientName(const QString& clientName) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, clientName);
    int characters = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++characters == maximumClientNameLength) return clientName.left(finder.position());
    }
    return clientName;
}

std::optional<QByteArray> FujiPTPPayloads::initCommandRequest(const QUuid& guid, const QString& clientName) {
    const QString name = truncatedClientName(clientName);
    DataWriter encoded;
    encoded.writeUtf16LittleEndian(name, false);
    // An empty name rightly encodes to no bytes; only a name with characters and no bytes is a
    // failed encoding.
    if (!name.isEmpty() && encoded.data().isEmpty()) return std::nullopt;
    DataWriter payload;
    payload.writeData(guid.toRfc4122()).writeData(fujiFourBytes()).writeData(encoded.data()).writeU16(0);
    payload.writeData(QByteArray(10, '\0'));
    const QByteArray body = payload.take();
    DataWriter packet;
    // The length counts itself and the type word, hence the 8: an empty name has a body of 32
    // bytes and a length of 40.
    packet.writeU32(quint32(body.size() + 8)).writeU32(1).writeData(body);
    return packet.take();
}

std::optional<FujiPTPPayloads::InitCommandAck> FujiPTPPayloads::parseInitCommandAck(QByteArrayView payload) {
    if (payload.size() <= 3) return std::nullopt;
    InitCommandAck ack;
    ack.sessionId = DataReader::over(payload).readFourByteLittleEndianInt<quint32>();
    // The GUID fills bytes 4 to 19, so a payload of exactly 20 bytes has a GUID and leaves the
    // name unset.
    if (payload.size() >= 20) ack.guid = uuidFromData(payload.sliced(4, 16));
    if (payload.size() >= 21)
        if (const auto name = decodeUtf16LittleEndian(payload.sliced(20))) ack.name = trimmingZeroCharacters(*name);
    return ack;
}

QByteArray FujiPTPPayloads::container(quint16 type, quint16 code, quint32 transactionId, QByteArrayView body) {
    DataWriter out(12 + body.size());
    out.writeU32(quint32(12 + body.size())).writeU16(type).writeU16(code).writeU32(transactionId).writeData(body);
    return out.take();
}

std::optional<std::map<quint16, quint32>> FujiPTPPayloads::parseEventList(QByteArrayView data) {
    if (data.size() < 2) return std::nullopt;
    DataReader reader = DataReader::over(data);
    const quint16 count = reader.readTwoByteLittleEndianInt<quint16>();
    std::map<quint16, quint32> changes;
    for (qsizetype i = 0; i < count; ++i) {
        // Record i ends at byte 8 + 6 * i. With 14 bytes and a count of 3, records 0 and 1 are
        // read and i = 2, needing 20, ends the loop.
        if (data.size() < 8 + 6 * i) break;
        reader.setOffset(2 + 6 * i);
        const quint16 code = reader.readTwoByteLittleEndianInt<quint16>();
        changes[code] = reader.readFourByteLittleEndianInt<quint32>();
    }
    return changes;
}

}  // namespace TarnwellCore
