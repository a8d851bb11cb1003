/*
 * Splits a GetEvent data phase into events by following each record's size field, with
 * TWLPTPIPPacket decoding the single records.
 */
#include "TarnwellCore/Canon/PTPIP/EOSPTPEvent.h"

#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"

#include <QtEndian>

namespace TarnwellCore {

QList<EOSPTPEvent> EOSPTPEvent::eventsFromDataPhase(const QByteArray& data) {
    QList<EOSPTPEvent> events;
    const qsizetype length = data.size();
    qsizetype offset = 0;
    while (offset + 4 <= length) {
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + offset);
        // A minimum of 8 also keeps the loop moving, and the 64-bit sum cannot wrap.
        if (size < quint32(headerLength) || quint64(offset) + size > quint64(length)) break;
        const QByteArray record = data.mid(offset, qsizetype(size));
        const TWLPTPIPPacket packet(record);
        // A dropped record still advances the offset, so later ones are read.
        if (packet.ptpResponseCode() != TWLPTPIPPacket::missingResponseCode)
            events.append(EOSPTPEvent(packet.command(), packet.payload(), record));
        offset += qsizetype(size);
    }
    return events;
}

}  // namespace TarnwellCore
