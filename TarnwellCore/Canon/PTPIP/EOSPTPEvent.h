#pragma once
// One record of a Canon GetEvent data phase, and the walk over a data phase.

#include <QByteArray>
#include <QList>
#include <optional>

namespace TarnwellCore {

class EOSPTPEvent {
public:
    // Record header: u32 size (header included), u32 event code.
    static constexpr qsizetype headerLength = 8;

    EOSPTPEvent(quint32 eventCode, std::optional<QByteArray> payload, QByteArray rawPacket)
        : eventCode_(eventCode), payload_(std::move(payload)), rawPacket_(std::move(rawPacket)) {}

    quint32 eventCode() const { return eventCode_; }
    // The bytes after the header; none when there are none.
    const std::optional<QByteArray>& payload() const { return payload_; }
    const QByteArray& rawPacket() const { return rawPacket_; }

    // Walks the records from offset 0. A record that runs past the end, a
    // size below the header, or fewer than 4 bytes left ends the walk;
    // records whose first two parameter bytes are missing or read 0x2000
    // are dropped.
    static QList<EOSPTPEvent> eventsFromDataPhase(const QByteArray& data);

private:
    quint32 eventCode_;
    std::optional<QByteArray> payload_;
    QByteArray rawPacket_;
};

}  // namespace TarnwellCore
