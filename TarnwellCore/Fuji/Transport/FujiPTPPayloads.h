#pragma once
// The byte layouts of a Fujifilm PTP/IP connection, apart from any socket:
// the Init Command Request and Ack, the length-prefixed containers that
// follow the handshake, and the change list of property 0xD212.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>

namespace TarnwellCore {

class FujiPTPPayloads {
public:
    // User-perceived characters of the client name that are sent.
    static constexpr int maximumClientNameLength = 25;
    // The fixed bytes after the initiator GUID.
    static QByteArray fujiFourBytes() { return QByteArray::fromHex("02d4a8c0"); }

    // The name cut to its first 25 user-perceived characters.
    static QString truncatedClientName(const QString& clientName);
    // The whole Init Command Request: u32 length, u32 type 1, the 16-byte
    // GUID, 02 D4 A8 C0, the name in UTF-16LE, 00 00, then ten 00 bytes
    // (40 bytes for an empty name, 90 for 25 characters). This is the layout
    // the tests pin; it carries no protocol version, unlike the standard
    // request some clients send. None when the name gives no bytes.
    static std::optional<QByteArray> initCommandRequest(const QUuid& guid, const QString& clientName);

    struct InitCommandAck {
        quint32 sessionId = 0;
        std::optional<QUuid> guid;     // with a payload of 20 bytes or more
        std::optional<QString> name;   // from offset 20, NULs trimmed; none when not UTF-16LE
    };
    // An Ack payload of 4 bytes or more; none for 3 or fewer.
    static std::optional<InitCommandAck> parseInitCommandAck(QByteArrayView payload);

    // u32 length, u16 type, u16 operation code, u32 transaction id, body.
    static QByteArray container(quint16 type, quint16 code, quint32 transactionId, QByteArrayView body);

    // The change list: a u16 count, then records of a u16 code and a u32
    // value; a record that does not fit ends the walk, a repeated code keeps
    // the later value. None for fewer than 2 bytes.
    static std::optional<std::map<quint16, quint32>> parseEventList(QByteArrayView data);
};

}  // namespace TarnwellCore
