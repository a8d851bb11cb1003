// USB PTP containers: the parser over byte fixtures (lengths that are not
// 12 plus a multiple of 4 give nothing) and the command container bytes.

#include "PtpTestSupport.h"

#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// The number of parameters comes from the bytes present, not from the length field: the second row
// says 12 but holds 20 bytes, which gives (20 - 12) / 4 = 2 parameters. 14 and 17 bytes leave 2
// and 5 after the header, no multiple of 4, and are refused whole.
TEST(USBPTPContainer, ParsesFixtures) {
    struct Row {
        const char* what;
        std::optional<QByteArray> container;
        std::optional<QByteArray> dataPhase;
        bool parses;
        quint16 type;
        quint16 code;
        std::optional<QList<quint32>> parameters;
    };
    const QList<quint32> seven{1, 2, 3, 4, 5, 6, 7};
    const Row rows[] = {
        {"12 bytes, no parameters", hex("0C000000 0300 0120 05000000"), QByteArray(), true, 3, 0x2001, std::nullopt},
        {"20 bytes with a length field of 12", hex("0C000000 0300 0120 05000000 01000000 02000000"), std::nullopt,
         true, 3, 0x2001, QList<quint32>{1, 2}},
        {"7 parameters", hex("28000000 0400 0240 FFFFFFFF 01000000 02000000 03000000 04000000 05000000 06000000 "
                             "07000000"),
         std::nullopt, true, 4, 0x4002, seven},
        {"14 bytes", hex("0E000000 0300 0120 05000000 0102"), QByteArray(), false, 0, 0, std::nullopt},
        {"11 bytes", hex("0B000000 0300 0120 050000"), QByteArray(), false, 0, 0, std::nullopt},
        {"4 bytes", hex("0C000000"), QByteArray(), false, 0, 0, std::nullopt},
        {"3 bytes", hex("0C0000"), QByteArray(), false, 0, 0, std::nullopt},
        {"no container", std::nullopt, QByteArray(), false, 0, 0, std::nullopt},
        {"17 bytes: one spoiling byte", hex("11000000 0300 0120 05000000 01000000 09"), std::nullopt, false, 0, 0,
         std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto m = parsePTPContainer(r.container, r.dataPhase);
        ASSERT_EQ(m.has_value(), r.parses);
        // Rows that do not parse carry zeros for type and code, which are not compared.
        if (!m) continue;
        EXPECT_EQ(m->type(), r.type);
        // The three accessors read the same code field whatever the container type, so each must
        // give it.
        EXPECT_EQ(m->command(), r.code);
        EXPECT_EQ(m->responseCode(), r.code);
        EXPECT_EQ(m->eventCode(), r.code);
        // A container without parameters gives no list at all, which differs from an empty list.
        EXPECT_EQ(m->parameters(), r.parameters);
        EXPECT_EQ(m->dataPhase(), r.dataPhase);
    }
}

// A data phase that is present but empty must stay distinct from one that is absent.
TEST(USBPTPContainer, DataPhaseIsCarriedAsGiven) {
    const auto header = hex("0C000000 0300 0120 05000000");
    const auto empty = parsePTPContainer(header, QByteArray());
    ASSERT_TRUE(empty && empty->dataPhase());
    EXPECT_TRUE(empty->dataPhase()->isEmpty());
    const auto event = parsePTPContainer(header, std::nullopt);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->dataPhase().has_value());
    const auto full = parsePTPContainer(header, hex("AABBCC"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->dataPhase(), hex("AABBCC"));
}

TEST(USBPTPContainer, BuildsCommandContainers) {
    const auto request = TWLPTPMessage::requestWithCommand(0x1008, QList<quint32>{1, 2});
    // Fields are little-endian: 14000000 is the length 20 (12 + 2 * 4), 0100 the type, 0810 the
    // command 0x1008 and E8030000 the transaction id 1000.
    EXPECT_EQ(USBPTPContainer::command(request, ICCPTPTransport::transactionId),
              hex("14000000 0100 0810 E8030000 01000000 02000000"));
    EXPECT_EQ(USBPTPContainer::command(1, 0x1001, 0), hex("0C000000 0100 0110 00000000"));
    QList<quint32> many;
    for (quint32 i = 0; i < 9; ++i) many.append(i);
    // Nine parameters are all written, giving 48 bytes; the builder does not cut the list at
    // seven.
    EXPECT_EQ(USBPTPContainer::command(1, 0x9999, 7, many).size(), 12 + 4 * 9);
}

}  // namespace
