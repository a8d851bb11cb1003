#pragma once
// PTP containers as a USB camera's pass-through carries them: command,
// response and event containers (u32 length, u16 type, u16 code, u32
// transaction id, u32 parameters); data phases travel beside them.

#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace TarnwellCore {

class USBPTPContainer {
public:
    static constexpr qsizetype headerLength = 12;

    // A command container: 12 + 4 x parameters bytes.
    static QByteArray command(quint16 type, quint16 code, quint32 transactionId, const QList<quint32>& parameters = {});
    static QByteArray command(const TWLPTPMessage& request, quint32 transactionId);
};

// Reads a response or event container; the data phase is carried over as it
// is. Nothing for a missing container, fewer than 12 bytes, or a byte count
// that is not 12 plus a multiple of 4. The length field is not used.
std::optional<TWLPTPMessage> parsePTPContainer(const std::optional<QByteArray>& container,
                                               const std::optional<QByteArray>& dataPhase);

}  // namespace TarnwellCore
