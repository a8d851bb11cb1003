// PTP/IP packets and PTP messages against byte fixtures: decoding, the
// 16-bit container mapping, framing of a byte stream (lengths that cannot
// fit are refused), packet and handshake payload building.

#include "PtpTestSupport.h"

#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// Checks the byte level beneath the typed messages: how TWLPTPIPPacket reads, frames and builds
// packets, and how TWLPTPMessage takes its type, code and parameters from one. frame() finds where
// a packet in a stream ends, while the constructor decodes whatever bytes it is given and leaves
// the verdict on their length to isWellFormed(). Absent payloads, arguments and parameters are
// empty optionals, not empty arrays.
const std::optional<QByteArray> none = std::nullopt;

// Expected accessor results for one input. Input too short for a field gives a fallback rather
// than an error: 0 for the length, command and id, 0x2000 for the response code.
struct PacketCase {
    const char* name;
    const char* raw;
    quint64 totalPacketLength;
    quint32 command;
    std::optional<QByteArray> payload;
    quint16 responseCode;
    quint32 responseCommandId;
    std::optional<QByteArray> arguments;
    bool wellFormed;
};

// The payload holds a 16-bit code, a 32-bit id and the arguments; 01200500 has only two bytes of
// the id, so the id reads 0. Bytes 0200 0110 after the length are taken as a 16-bit type and a
// code: the payload then starts at byte 6 instead of 8, and type 2 becomes command 128, type 3
// command 7. With 0200 0000 the type is a plain 32-bit 2.
TEST(TWLPTPIPPacket, DecodesFixtures) {
    const PacketCase cases[] = {
        {"response, short payload", "0C000000 07000000 01200500", 12, 7, hex("01200500"), 0x2001, 0, none, true},
        {"response, id and no arguments", "0E000000 07000000 0120 2A000000", 14, 7, hex("0120 2A000000"), 0x2001, 42,
         none, true},
        {"response, one stray byte", "0F000000 07000000 0120 2A000000 09", 15, 7, hex("0120 2A000000 09"), 0x2001, 42,
         hex("09"), true},
        {"event with two parameters", "16000000 08000000 0240 07000000 01000000 02000000", 22, 8,
         hex("0240 07000000 01000000 02000000"), 0x4002, 7, hex("01000000 02000000"), true},
        {"header only", "08000000 04000000", 8, 4, none, 0x2000, 0, none, true},
        {"3 bytes", "0C0000", 0, 0, none, 0x2000, 0, none, false},
        {"6 bytes", "0C000000 0700", 12, 0, none, 0x2000, 0, none, false},
        {"16-bit data container", "0E000000 0200 0110 05000000 AABB", 14, 128, hex("0110 05000000 AABB"), 0x1001, 5,
         hex("AABB"), true},
        {"16-bit response container", "0C000000 0300 0120 05000000", 12, 7, hex("0120 05000000"), 0x2001, 5, none,
         true},
        {"PTP/IP type 2 stays type 2", "0A000000 02000000 0102", 10, 2, hex("0102"), 0x0201, 0, none, true},
        {"length field beyond the bytes", "FFFFFFFF 07000000 0120", 0xFFFFFFFF, 7, hex("0120"), 0x2001, 0, none, false},
        {"length field below the bytes", "08000000 07000000 0120", 8, 7, hex("0120"), 0x2001, 0, none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TWLPTPIPPacket p(hex(c.raw));
        EXPECT_EQ(p.rawPacket(), hex(c.raw));
        EXPECT_EQ(p.totalPacketLength(), c.totalPacketLength);
        EXPECT_EQ(p.command(), c.command);
        EXPECT_EQ(p.payload(), c.payload);
        EXPECT_EQ(p.ptpResponseCode(), c.responseCode);
        EXPECT_EQ(p.responseCommandId(), c.responseCommandId);
        EXPECT_EQ(p.ptpResponseArguments(), c.arguments);
        // The length field must equal the number of bytes. A mismatch either way still leaves the
        // other fields decoded.
        EXPECT_EQ(p.isWellFormed(), c.wellFormed);
    }
}

TEST(TWLPTPIPPacket, FramesAByteStream) {
    using S = TWLPTPIPPacket::FrameStatus;
    // NeedMoreBytes can be cured by further input, Malformed cannot. A length below the 8-byte
    // header is malformed, but 0xFFFFFFFF merely counts as incomplete. The offset may equal the
    // buffer size, where a reader stands after the last packet. The length stays 0 unless the
    // status is Complete.
    const struct {
        const char* name;
        const char* bytes;
        qsizetype offset;
        S status;
        qsizetype length;
    } cases[] = {
        {"whole packet", "0C000000 07000000 01200500", 0, S::Complete, 12},
        {"packet followed by more", "08000000 04000000 0C00", 0, S::Complete, 8},
        {"second packet, partial", "08000000 04000000 0C00", 8, S::NeedMoreBytes, 0},
        {"length incomplete", "0C00", 0, S::NeedMoreBytes, 0},
        {"body incomplete", "0C000000 07000000", 0, S::NeedMoreBytes, 0},
        {"camera names 4 GiB", "FFFFFFFF 07000000", 0, S::NeedMoreBytes, 0},
        {"length 0 can never frame", "00000000 07000000", 0, S::Malformed, 0},
        {"length 7 is shorter than a header", "07000000 07000000", 0, S::Malformed, 0},
        {"offset past the end", "08000000 04000000", 9, S::Malformed, 0},
        {"negative offset", "08000000 04000000", -1, S::Malformed, 0},
        {"at the end", "08000000 04000000", 8, S::NeedMoreBytes, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = TWLPTPIPPacket::frame(hex(c.bytes), c.offset);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.length, c.length);
    }
}

TEST(TWLPTPIPPacket, BuildsPacketsAndHandshakePayloads) {
    EXPECT_EQ(TWLPTPIPPacket::make(TWLPTPIPPacketType::OperationResponse, hex("01200500")),
              hex("0C000000 07000000 01200500"));
    // The length counts the header too, so an empty payload gives 8.
    EXPECT_EQ(TWLPTPIPPacket::make(4, {}), hex("08000000 04000000"));
    EXPECT_EQ(TWLPTPIPPacket::initEventRequestPayload(0x01020304), hex("04030201"));

    const QUuid guid("{00112233-4455-6677-8899-aabbccddeeff}");
    const QByteArray request = TWLPTPIPPacket::initCommandRequestPayload(guid, "Kio");
    // The GUID goes out in the order of its text form, while the name units and the version are
    // little-endian. The name ends with a terminator and has no count byte.
    EXPECT_EQ(request, hex("00112233445566778899AABBCCDDEEFF 4B00 6900 6F00 0000 00000100"));

    // An ack with the name "Cam"; then every shortening that cuts into the
    // fixed fields is refused.
    const QByteArray ack = hex("07000000 00112233445566778899AABBCCDDEEFF 4300 6100 6D00 0000 00000100");
    const auto parsed = TWLPTPIPPacket::parseInitCommandAck(ack);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->connectionNumber, 7u);
    EXPECT_EQ(parsed->responderGuid, guid);
    EXPECT_EQ(parsed->friendlyName, QString("Cam"));
    EXPECT_EQ(parsed->protocolVersion, TWLPTPIPPacket::protocolVersion);

    const QByteArray emptyName = hex("07000000 00112233445566778899AABBCCDDEEFF 0000 00000100");
    ASSERT_TRUE(TWLPTPIPPacket::parseInitCommandAck(emptyName));
    EXPECT_EQ(TWLPTPIPPacket::parseInitCommandAck(emptyName)->friendlyName, QString(""));
    // The whole ack takes 4 + 16 + 2 + 4 = 26 bytes. The cuts leave nothing, the number alone, the
    // number and GUID, and a version one byte short.
    for (qsizetype n : {0, 4, 20, 25}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(TWLPTPIPPacket::parseInitCommandAck(emptyName.left(n)));
    }
}

TEST(TWLPTPMessage, TypesParametersAndMessagesFromPackets) {
    // Of these, 6, 7, 8 and 10 have a container type; the rest give 0, including the 128 that a
    // 16-bit data container decodes to.
    const std::pair<quint32, quint16> types[] = {{5, 0}, {6, 1}, {7, 3}, {8, 4}, {9, 0}, {10, 2}, {11, 0}, {12, 0}, {128, 0}};
    for (auto [ptpip, container] : types) EXPECT_EQ(TWLPTPMessage::typeFromPTPIPType(ptpip), container) << ptpip;

    // Fewer than four bytes give no list at all. A remainder behind whole parameters is dropped,
    // so 9 bytes give two values.
    const struct {
        std::optional<QByteArray> raw;
        std::optional<QList<quint32>> values;
    } params[] = {
        {none, std::nullopt},
        {hex("010203"), std::nullopt},
        {hex("01000000"), QList<quint32>{1}},
        {hex("01000000 00000100 FF"), QList<quint32>{1, 0x10000}},
    };
    for (const auto& p : params) EXPECT_EQ(TWLPTPMessage::parameterArrayFromRawParameters(p.raw), p.values);

    // The id 7 is not a parameter: the list starts behind it, while packetPayload() keeps it. The
    // data phase comes from the second argument, not from the packet.
    const TWLPTPMessage event(TWLPTPIPPacket(hex("16000000 08000000 0240 07000000 01000000 02000000")), hex("AA"));
    EXPECT_EQ(event.type(), TWLPTPMessage::typeEvent);
    EXPECT_EQ(event.eventCode(), 0x4002);
    EXPECT_EQ(event.responseCode(), 0x4002);
    EXPECT_EQ(event.parameters(), (QList<quint32>{1, 2}));
    EXPECT_EQ(event.firstParameter(), 1u);
    EXPECT_EQ(event.dataPhase(), hex("AA"));
    EXPECT_EQ(event.packetPayload(), hex("0240 07000000 01000000 02000000"));

    // The 16-bit type 3 becomes command 7 in the packet, and 7 maps to the response type, so both
    // header forms end in the same message type.
    const TWLPTPMessage fujiResponse(TWLPTPIPPacket(hex("0C000000 0300 0120 05000000")), std::nullopt);
    EXPECT_EQ(fujiResponse.type(), TWLPTPMessage::typeResponse);
    EXPECT_EQ(fujiResponse.responseCode(), 0x2001);
    EXPECT_EQ(fujiResponse.parameters(), std::nullopt);

    const TWLPTPMessage request = TWLPTPMessage::requestWithCommand(0x1002);
    EXPECT_EQ(request.type(), TWLPTPMessage::typeCommand);
    EXPECT_EQ(request.command(), 0x1002);
    EXPECT_EQ(request.parameters(), std::nullopt);
    EXPECT_EQ(request.dataPhase(), none);
    EXPECT_EQ(request.packetPayload(), none);
    // Without parameters the result is 0, which cannot be told from a first parameter that is 0.
    EXPECT_EQ(request.firstParameter(), 0u);
}

}  // namespace
