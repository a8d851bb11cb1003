/*
 * Builds PTP command containers and turns received ones into TWLPTPMessage objects. Both
 * directions use a little-endian 12-byte header followed by 4-byte parameters. The transaction id
 * is written but dropped on reading, so a reply is not matched to its request here.
 */
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"

#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

QByteArray USBPTPContainer::command(quint16 type, quint16 code, quint32 transactionId,
                                    const QList<quint32>& parameters) {
    DataWriter w(headerLength + 4 * parameters.size());
    // The length counts the header itself: two parameters give 12 + 8 = 20.
    w.writeLittleEndian(quint32(headerLength + 4 * parameters.size()));
    w.writeLittleEndian(type);
    w.writeLittleEndian(code);
    w.writeLittleEndian(transactionId);
    for (quint32 p : parameters) w.writeLittleEndian(p);
    return w.take();
}

QByteArray USBPTPContainer::command(const TWLPTPMessage& request, quint32 transactionId) {
    return command(request.type(), request.command(), transactionId, request.parameters().value_or(QList<quint32>{}));
}

std::optional<TWLPTPMessage> parsePTPContainer(const std::optional<QByteArray>& container,
                                               const std::optional<QByteArray>& dataPhase) {
    // Covers only the first field; a container of 4 to 11 bytes gets past this and ends in the
    // catch below.
    if (!container || container->size() < 4) return std::nullopt;
    auto reader = DataReader::over(*container);
    try {
        reader.readFourByteLittleEndianInt<quint32>();  // length: not used
        const auto type = reader.readTwoByteLittleEndianInt<quint16>();
        const auto code = reader.readTwoByteLittleEndianInt<quint16>();
        reader.readFourByteLittleEndianInt<quint32>();  // transaction id: not used
        QList<quint32> parameters;
        while (!reader.isAtEnd()) {
            // A 14-byte container leaves 2 bytes here and is rejected whole, not returned with the
            // tail cut off.
            if (reader.remaining() < 4) return std::nullopt;
            parameters.append(reader.readFourByteLittleEndianInt<quint32>());
        }
        // No parameters become a missing list, which the command overload above maps back to an
        // empty one.
        return TWLPTPMessage(type, code, parameters.isEmpty() ? std::nullopt : std::optional(parameters), dataPhase);
    } catch (const DataReader::DataReaderError&) {
        return std::nullopt;
    }
}

}  // namespace TarnwellCore
