#pragma once
// Readers of the bytes a Nikon camera sends: GetEvent and GetEventEx data
// phases, the vendor property code list, the Init Command Ack and the pairing
// code. Each reads only what lies inside its input.

#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace TarnwellCore {

class NikonPTPPayloads {
public:
    // Events as messages of type 4; code 0x4000 is left out.
    static QList<TWLPTPMessage> getEventEvents(QByteArrayView payload);
    static QList<TWLPTPMessage> getEventExEvents(QByteArrayView payload);
    static QList<quint16> vendorPropertyCodes(QByteArrayView payload);

    struct InitCommandAck {
        quint32 sessionId = 0;
        // Empty when the payload is shorter than 27 bytes; none when not valid UTF-16.
        std::optional<QString> deviceHostName;
    };
    // None when the payload is shorter than 4 bytes.
    static std::optional<InitCommandAck> initCommandAck(QByteArrayView payload);
    // Each byte of the 0x952B data phase as its decimal number; none when the
    // count is 0 or more than the phase holds.
    static std::optional<QString> pairingCode(QByteArrayView payload);
};

}  // namespace TarnwellCore
