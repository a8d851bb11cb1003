// The Fujifilm transport against the Fujifilm simulator: the Init Command
// Request byte for byte, the Ack and its refusals, the containers and the
// transaction ids.

#include "FujiTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/PTPIPBytes.h"

using namespace TarnwellCore;
using namespace fujitest;
using testsupport::PTPIPCameraSimulator;

namespace {

// Runs the Fujifilm transport against a simulated camera and compares what went over the wire byte
// for byte. A test starts a simulator on an address of its own, runs the transport's connection
// steps through handshake, then issues commands with send, which hops to the transport queue and
// waits for the answer. An empty error from handshake means success, which is why good connections
// are asserted with ASSERT_FALSE. The simulator records requests and raw bytes, and clearing those
// records between phases keeps the handshake out of later comparisons.
std::shared_ptr<FujiPTPIPTransport> makeTransport() {
    return std::make_shared<FujiPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(), platform::DispatchQueue::main());
}

std::shared_ptr<FujiService> serviceAt(const QString& address, const QString& clientName = QStringLiteral("kiosk")) {
    // The same client name goes into the service and, in handshake, into the steps, so the two
    // cannot disagree.
    return FujiService::create(QStringLiteral("X-T4"), address, QStringLiteral("id"), clientName);
}

// The transport's steps against the simulator; the outcome's error.
std::optional<platform::Error> handshake(const std::shared_ptr<FujiPTPIPTransport>& transport, const QString& address,
                                         const QString& clientName = QStringLiteral("kiosk")) {
    // A connection that never ends also gives an empty error, but waitFor has then already marked
    // the test as failed.
    return waitFor(runSteps(transport->fujiConnectionSteps(serviceAt(address, clientName), clientName, nullptr, nullptr)));
}

// Sends a command on the transport queue; waits for its answer.
struct Answer {
    std::optional<TWLPTPMessage> response;
    std::optional<platform::Error> error;
};
Answer send(const std::shared_ptr<FujiPTPIPTransport>& transport, quint16 code, QList<quint32> params,
            std::optional<QByteArray> data = std::nullopt) {
    // The outer optional is empty until the callback has run, which tells "no answer yet" from an
    // answer that holds neither response nor error. Result and mutex are shared with the callback,
    // so an answer that comes after the wait has given up still writes to living memory.
    auto outcome = std::make_shared<std::optional<Answer>>();
    auto m = std::make_shared<std::mutex>();
    // The request is written from the transport's own queue, and the callback is asked for on that
    // queue too. The test's thread only polls, which is why the result needs the lock.
    transport->transportQueue()->async([=] {
        transport->writeRequest(TWLPTPMessage(TWLPTPMessage::typeCommand, code, params, data), nullptr,
                                [outcome, m](const auto& response, const auto& error) {
                                    std::lock_guard lock(*m);
                                    *outcome = Answer{response, error};
                                },
                                transport->transportQueue());
    });
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            std::lock_guard lock(*m);
            return outcome->has_value();
        },
        10000));
    std::lock_guard lock(*m);
    // After a timeout this is an answer with both fields empty; the failed expectation above has
    // already recorded it.
    return outcome->value_or(Answer{});
}

QByteArray expectedRequest(const QString& sentName) {
    QByteArray b;
    // toRfc4122 gives the sixteen bytes in the order in which the GUID is written, not in
    // little-endian groups.
    const QByteArray guid = FujiPTPIPTransport::fujiConnectionUUID().toRfc4122();
    QByteArray name;
    // Two bytes for each UTF-16 code unit, so a character made of a letter and a combining accent
    // takes four.
    for (QChar c : sentName) testsupport::ptpip::appendU16(name, c.unicode());
    // The length covers the whole packet, itself included: 8 for length and type, 16 for the GUID,
    // 4 fixed bytes, the name, and the 12 zero bytes at the end, counted here as 2 + 10. An empty
    // name gives 40.
    testsupport::ptpip::appendU32(b, quint32(8 + 16 + 4 + name.size() + 2 + 10));
    testsupport::ptpip::appendU32(b, 1);
    return b + guid + QByteArray::fromHex("02d4a8c0") + name + QByteArray(12, '\0');
}

}  // namespace

TEST(FujiTransport, InitCommandRequestIsByteExact) {
    testsupport::TestEnvironment env;
    const QString thirty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");
    struct Row {
        QString name;
        QString sent;
        int length;
    };
    // Names are cut to 25 characters: 40 + 25 * 2 = 90 bytes, for 25 letters as well as for 30.
    // The accented name keeps 25 pairs, which is 50 code units and 40 + 100 = 140 bytes. Counting
    // code units instead would cut through the middle of a pair.
    const Row rows[] = {
        {"", "", 40},
        {thirty.left(25), thirty.left(25), 90},
        {thirty, thirty.left(25), 90},
        // A letter with a combining accent counts as one character.
        {QString("e\u0301").repeated(26), QString("e\u0301").repeated(25), 140},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const auto packet = FujiPTPIPTransport::fujiInitCommandPacket(r.name);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->size(), r.length);
        // Compared as hex text, so a failure prints readable bytes.
        EXPECT_EQ(packet->toHex(), expectedRequest(r.sent).toHex());
    }
    // The same GUID every time.
    EXPECT_EQ(FujiPTPIPTransport::fujiConnectionUUID(), FujiPTPIPTransport::fujiConnectionUUID());
    EXPECT_FALSE(FujiPTPIPTransport::fujiConnectionUUID().isNull());

    // And so it reaches the camera.
    FujiCameraSimulator camera(at(151));
    auto transport = makeTransport();
    ASSERT_FALSE(handshake(transport, address(151), thirty));
    // Checks the bytes that arrived, so a change between building the packet and sending it would
    // show as well.
    EXPECT_EQ(camera.initCommandRequest().toHex(), expectedRequest(thirty.left(25)).toHex());
}

TEST(FujiTransport, AckGivesTheSessionFacts) {
    testsupport::TestEnvironment env;
    auto profile = at(152);
    // The session id is chosen so that its two bytes differ; a swapped byte order could not pass
    // for 0x1234.
    profile.ackPayload = FujiCameraSimulator::ackPayload(0x1234, profile.guid, "X-T4", 3);
    FujiCameraSimulator camera(profile);
    auto transport = makeTransport();
    ASSERT_FALSE(handshake(transport, address(152)));
    EXPECT_EQ(transport->sessionId(), 0x1234u);
    // The GUID is expected in upper case with dashes and without braces.
    EXPECT_EQ(transport->deviceUid(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(transport->deviceHostName(), "X-T4");
    EXPECT_EQ(camera.acceptedConnections(), 1);
    transport->disconnectFromHost(nullptr, nullptr);
}

TEST(FujiTransport, RefusedAndInvalidHandshakes) {
    testsupport::TestEnvironment env;
    std::mutex m;
    QStringList errors;
    // The observer refers to the local mutex and list, so it has to be removed before they go out
    // of scope.
    const int token = TWLLog::addObserver([&](TWLLogFlag flag, const QString& line) {
        std::lock_guard lock(m);
        if (flag == TWLLogFlag::Error) errors << line;
    });
    // camera false means that no simulator is started, so the port is closed. logged false means
    // only that the log is not looked at for that row.
    struct Row {
        const char* what;
        int address;
        PTPIPCameraSimulator::InitAnswer answer;
        std::optional<QByteArray> ackPayload;
        bool camera;
        int code;
        QString description;
        bool logged;
    };
    const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // Two kinds of failure are told apart. A reply that cannot be used as a session, or no
    // connection at all, ends in 1002; a refusal ends in 1018. An Ack of 3 bytes and a reset
    // during the handshake count as refusals. The Ack of 20 bytes is accepted as an Ack but lacks
    // the name, so it gives 1002 with a text of its own.
    const Row rows[] = {
        {"Ack of 20 bytes: no name", 153, PTPIPCameraSimulator::InitAnswer::Ack,
         FujiCameraSimulator::ackPayload(1, guid, "", 0), true, 1002,
         "Fuji session setup gave success, but had invalid response payload", false},
        {"Ack of 3 bytes", 154, PTPIPCameraSimulator::InitAnswer::Ack, QByteArray(3, '\1'), true, 1018,
         "Session setup rejected by Fuji camera", true},
        {"Init Fail", 155, PTPIPCameraSimulator::InitAnswer::Fail, std::nullopt, true, 1018,
         "Session setup rejected by Fuji camera", true},
        {"reset during the handshake", 156, PTPIPCameraSimulator::InitAnswer::Reset, std::nullopt, true,
         1018, "Session setup rejected by Fuji camera", false},
        {"closed port", 157, PTPIPCameraSimulator::InitAnswer::Ack, std::nullopt, false, 1002,
         "Got invalid response from init command", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            std::lock_guard lock(m);
            // Emptied for each row, so that first() below is this row's line and not one left by
            // the row before.
            errors.clear();
        }
        auto profile = at(r.address);
        profile.initAnswer = r.answer;
        profile.ackPayload = r.ackPayload;
        std::unique_ptr<FujiCameraSimulator> camera;
        // Declared before the transport and therefore destroyed after it: the camera outlives the
        // connection made to it.
        if (r.camera) camera = std::make_unique<FujiCameraSimulator>(profile);
        auto transport = makeTransport();
        const auto error = handshake(transport, address(r.address));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, r.code);
        EXPECT_EQ(error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), r.description);
        if (r.logged) {
            // The line may reach the observer after the handshake has returned, so it is waited
            // for.
            ASSERT_TRUE(testsupport::spinUntil(
                [&] {
                    std::lock_guard lock(m);
                    return !errors.isEmpty();
                },
                5000));
            std::lock_guard lock(m);
            EXPECT_TRUE(errors.first().startsWith("FujiPTPIPTransport: Session setup failed with response: "))
                << errors.first().toStdString();
        }
        transport->disconnectFromHost(nullptr, nullptr);
    }
    TWLLog::removeObserver(token);
    // An Init Fail is logged with the whole reply in hex groups.
    EXPECT_EQ(hexDescription(testsupport::ptpip::packet(5, QByteArray::fromHex("19200000"))), "0c000000 05000000 19200000");
}

TEST(FujiTransport, ContainersAndTransactionIds) {
    testsupport::TestEnvironment env;
    FujiCameraSimulator camera(at(158));
    auto transport = makeTransport();
    ASSERT_FALSE(handshake(transport, address(158)));
    camera.clearRecords();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(transport, 0x1002, {1}).response->responseCode(), 0x2001);
    // The connection stays usable, but numbering starts again at 0, while a new transport starts
    // at 1. Hence 1, 2, 3 and then 0, 1. The handshake takes no ids.
    transport->transportQueue()->sync([&] { transport->resetNetworkState(false); });
    for (int i = 0; i < 2; ++i) send(transport, 0x1002, {1});
    QList<quint32> ids;
    for (const auto& r : camera.requests()) ids << r.transactionId;
    EXPECT_EQ(ids, (QList<quint32>{1, 2, 3, 0, 1}));

    // Two parameters: a 20-byte command container.
    camera.clearRecords();
    send(transport, 0x9026, {0x0203, 0x0405});
    camera.settle();
    // Length 0x14 is a header of 12 bytes plus two parameters of 4. The id is 2, following the 0
    // and 1 sent after the reset.
    EXPECT_EQ(camera.receivedBytes(PTPIPCameraSimulator::Channel::Command).toHex(' '),
              QByteArray::fromHex("14000000 0100 2690 02000000 03020000 05040000").toHex(' '));

    // A data phase follows in a data container with the same id; an empty one sends none.
    camera.clearRecords();
    const auto set = send(transport, 0x1016, {0xD001}, QByteArray::fromHex("0200"));
    EXPECT_EQ(set.response->responseCode(), 0x2005);
    camera.settle();
    // The command is 12 + 4 = 16 bytes, the data container 12 + 2 = 14. They differ in type, 1 and
    // 2, and share code and id 3. The camera answers 0x2005, but the whole exchange has been sent
    // by then.
    EXPECT_EQ(camera.receivedBytes(PTPIPCameraSimulator::Channel::Command).toHex(' '),
              QByteArray::fromHex("10000000 0100 1610 03000000 01d00000 0e000000 0200 1610 03000000 0200").toHex(' '));
    // Command and data count as one request, joined by their id.
    ASSERT_EQ(camera.requests().size(), 1);
    EXPECT_EQ(camera.requests().first().dataOut.toHex(), "0200");

    camera.clearRecords();
    send(transport, 0x1015, {0xD212}, QByteArray());
    camera.settle();
    // Only the 16 bytes of the command. A data container, even an empty one, would add 12 more.
    EXPECT_EQ(camera.receivedBytes(PTPIPCameraSimulator::Channel::Command).size(), 16);

    // The data container of a reply becomes the response's data phase.
    camera.queueChanges({{0xD209, 1}});
    const auto poll = send(transport, 0x1015, {0xD212});
    ASSERT_TRUE(poll.response && poll.response->dataPhase());
    // One change: the count 1 in two bytes, the property 0xD209 in two, the value 1 in four, all
    // little-endian.
    EXPECT_EQ(poll.response->dataPhase()->toHex(), "010009d201000000");
    transport->disconnectFromHost(nullptr, nullptr);
}

TEST(FujiTransport, ACommandWithoutAConnectionAnswers1002AtOnce) {
    testsupport::TestEnvironment env;
    auto transport = makeTransport();
    const auto answer = send(transport, 0x1002, {1});
    EXPECT_FALSE(answer.response);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, 1002);
    // A new transport numbers from 1: nothing was taken.
    EXPECT_EQ(transport->ptpTransactionId(), 1u);
}

TEST(FujiTransport, StepsNeedAHostName) {
    testsupport::TestEnvironment env;
    auto transport = makeTransport();
    // An empty list is how a missing host is reported. For a service with a host the steps are
    // only built here and not run, so no simulator is needed.
    EXPECT_TRUE(transport->fujiConnectionSteps(serviceAt(""), "kiosk", nullptr, nullptr).isEmpty());
    EXPECT_EQ(transport->fujiConnectionSteps(serviceAt(address(159)), "kiosk", nullptr, nullptr).size(), 2);
}
