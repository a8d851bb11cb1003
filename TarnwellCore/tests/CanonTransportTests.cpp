// The Canon PTP/IP transport against the Canon simulator: the Init Command
// bytes and GUID rule, pair mode with the held acknowledgement, refusals,
// short or missing answers, the event channel, OpenSession and Start Data.

#include "CanonTestSupport.h"
#include "TarnwellCore/Canon/PTPIP/TWLCanonPTPIPTransport.h"
#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <QSysInfo>
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using canontest::SimulatorService;
using testsupport::CanonCameraSimulator;

namespace {

// Runs the Canon transport against a simulated camera and checks both the bytes it sends and how
// it reports the answers. A test calls start() first, which builds simulator, service and
// transport; some then only inspect request bytes, others run the connection steps through
// connect() and wait for their end. Most handshake failure tests hold back the Init Command
// answer, wait until the simulator has the command channel, and only then refuse, drop or replace
// it, which fixes the order of events. Results that arrive in blocks go through shared state.
const QByteArray kioskRequest = QByteArray::fromHex(
    "28000000" "01000000" "67452301AB89EFCD0123456789ABCDEF" "4B0069006F0073006B00" "0000" "00000100");

class CanonTransportTest : public ::testing::Test {
protected:
    void start() { start(CanonCameraSimulator::CanonOptions{}); }
    void start(CanonCameraSimulator::CanonOptions options) {
        sim = std::make_unique<CanonCameraSimulator>(options);
        service = std::make_shared<SimulatorService>(sim->host(), sim->port());
        // The cast is unchecked, so the service must hand out a TWLCanonPTPIPTransport.
        transport = std::static_pointer_cast<TWLCanonPTPIPTransport>(service->createTransport());
    }
    // Disconnects while the simulator still exists, since members are destroyed only after this
    // body. The flag is shared because the completion may arrive after the five-second wait has
    // given up. A test that has reset the transport itself skips all this.
    ~CanonTransportTest() override {
        if (transport) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            transport->disconnectFromHost([done](const auto&) { *done = true; }, platform::DispatchQueue::main());
            testsupport::spinUntil([&] { return done->load(); }, 5000);
        }
    }
    // Returns without waiting, so a test can act in the middle of the handshake;
    // canontest::waitFor() then collects the outcome.
    std::shared_ptr<canontest::StepsResult> connect(TWLPTPTransport::AuthenticationRequestBlock request = nullptr,
                                                    TWLPTPTransport::AuthenticationResolvedBlock resolved = nullptr) {
        return canontest::runSteps(transport->connectionStepsForService(service, request, resolved));
    }

    // Declared first and so destroyed last, after the transport, service and simulator that run
    // under it.
    testsupport::TestEnvironment env;
    std::unique_ptr<CanonCameraSimulator> sim;
    std::shared_ptr<SimulatorService> service;
    std::shared_ptr<TWLCanonPTPIPTransport> transport;
};

// The forty bytes are length 4, type 4, GUID 16, "Kiosk" in UTF-16 10, terminator 2 and a closing
// 4; 0x28 is 40. The first three GUID groups go out byte-reversed (01234567 becomes 67 45 23 01),
// the last eight bytes in order. An id that is no UUID gives no request at all.
TEST_F(CanonTransportTest, InitCommandRequestIsTheFortyByteExampleInEitherCase) {
    start();
    for (const QString& id : {QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"),
                             QStringLiteral("01234567-89ab-cdef-0123-456789abcdef")}) {
        const auto request = transport->createConnectionRequestWithClientName(QStringLiteral("Kiosk"), id);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->toHex(), kioskRequest.toHex()) << id.toStdString();
    }
    EXPECT_FALSE(transport->createConnectionRequestWithClientName(QStringLiteral("Kiosk"), QStringLiteral("not-a-uuid")));
}

TEST_F(CanonTransportTest, FriendlyNameFallsBackToTheComputerAndStopsAtOneHundredUnits) {
    start();
    const QString id = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");
    struct Case {
        QString client;
        QString sent;
    } cases[] = {{QString(), QSysInfo::machineHostName()},
                 {QString(150, QLatin1Char('x')), QString(100, QLatin1Char('x'))},
                 {QStringLiteral("Kiosk"), QStringLiteral("Kiosk")}};
    for (const Case& c : cases) {
        const QByteArray request = *transport->createConnectionRequestWithClientName(c.client, id);
        // 30 is everything but the name: 24 bytes before it, 2 for the terminator and 4 at the
        // end. "Kiosk" gives 30 + 10 = 40, the shortened name 30 + 200 = 230.
        EXPECT_EQ(request.size(), 30 + 2 * c.sent.size());
        QString name;
        // Starts behind length, type and GUID and stops before the last six bytes, the terminator
        // and the closing field. With 40 bytes it reads offsets 24 to 32, five units.
        for (qsizetype at = 24; at + 6 < request.size(); at += 2)
            name.append(QChar(testsupport::ptpip::readU16(request, at)));
        EXPECT_EQ(name, c.sent);
    }
}

TEST_F(CanonTransportTest, PairModeIdInAnyCaseSendsAFreshRandomGUID) {
    start();
    QSet<QByteArray> guids;
    for (const QString& id : {QStringLiteral("00000000-0000-0000-0001-FFFFFFFFFFFF"),
                             QStringLiteral("00000000-0000-0000-0001-ffffffffffff")}) {
        EXPECT_TRUE(TWLCanonPTPIPTransport::UUIDRepresentsCameraInPairMode(QUuid::fromString(id)));
        // Bytes 8 to 23 are the GUID. Two ids with two requests each must leave four entries in
        // the set; a GUID derived from the id would collapse them.
        for (int i = 0; i < 2; ++i) guids.insert(transport->createConnectionRequestWithClientName("Kiosk", id)->mid(8, 16));
    }
    EXPECT_EQ(guids.size(), 4);
    EXPECT_FALSE(TWLCanonPTPIPTransport::UUIDRepresentsCameraInPairMode(QUuid::fromString(kioskRequest)));
}

TEST_F(CanonTransportTest, ReverseBytesRefusesAnOddLength) {
    QByteArray bytes = QByteArray::fromHex("0102030405");
    TWLCanonPTPIPTransport::reverseBytes(bytes, 0, 3);
    EXPECT_EQ(bytes.toHex(), "0102030405");
    // Offset 1, length 4: byte 0 stays and 02 03 04 05 turns round. The odd length 3 above must
    // leave the bytes untouched.
    TWLCanonPTPIPTransport::reverseBytes(bytes, 1, 4);
    EXPECT_EQ(bytes.toHex(), "0105040302");
}

TEST_F(CanonTransportTest, PlainConnectionSendsTheExampleAndOpensSessionWithParameter41) {
    start();
    service->cameraIdValue = QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");
    const auto error = canontest::waitFor(connect());
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    EXPECT_EQ(sim->initCommandRequest().toHex(), kioskRequest.toHex());
    EXPECT_EQ(sim->initialisedChannels(CanonCameraSimulator::Channel::Event), 1);
    EXPECT_TRUE(sim->sessionOpen());
    // Two different numbers: the simulator reports the parameter OpenSession carried, while the
    // transport's sessionId() is the connection number from the Init Command answer.
    EXPECT_EQ(sim->sessionId(), 0x41u);
    EXPECT_EQ(transport->sessionId(), sim->options().connectionNumber);
    EXPECT_EQ(transport->deviceHostName(), QStringLiteral("EOSR6"));
}

TEST_F(CanonTransportTest, PairModeHandsOutAContextAndResolvesBeforeTheAnswerIsExamined) {
    CanonCameraSimulator::CanonOptions options;
    options.holdInitCommandAck = true;
    start(options);
    service->cameraIdValue = QStringLiteral("00000000-0000-0000-0001-ffffffffffff");
    // Blocks run on the main queue: their state outlives the test body.
    struct Seen {
        std::shared_ptr<TWLCameraAuthenticationContext> context;
        bool requestOnMain = false, resolvedOnMain = false;
        int resolved = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto result = connect(
        [seen](std::shared_ptr<TWLCameraAuthenticationContext> c) {
            seen->requestOnMain = QThread::currentThread() == qApp->thread();
            seen->context = c;
        },
        [seen] {
            seen->resolvedOnMain = QThread::currentThread() == qApp->thread();
            ++seen->resolved;
        });
    // The context and the command channel may come in either order, so both are awaited. From here
    // the answer is still held, which gives the checks for "not resolved" and "not finished" their
    // meaning.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return seen->context && sim->initialisedChannels(CanonCameraSimulator::Channel::Command) == 1; }));
    const auto& context = seen->context;
    EXPECT_TRUE(seen->requestOnMain);
    EXPECT_EQ(context->type(), TWLCameraAuthenticationType::InteractWithCamera);
    EXPECT_FALSE(context->previousSubmissionRejected());
    EXPECT_TRUE(context->cancellationHandler());
    EXPECT_FALSE(context->userNameHandler());
    EXPECT_FALSE(context->numericCodeHandler());
    EXPECT_EQ(context->authenticationIdentifier(), QStringLiteral("canon-inc-canon-eos-r6-0123456789ab"));
    EXPECT_EQ(seen->resolved, 0);
    EXPECT_FALSE(result->finished());
    const QByteArray guid = sim->initCommandRequest().mid(8, 16);
    EXPECT_NE(guid, QUuid::fromString(QLatin1String(TWLCanonPTPIPTransport::pairModeUUIDString)).toRfc4122());

    sim->releaseInitCommandAck();
    EXPECT_FALSE(canontest::waitFor(result));
    // The block is delivered on the main queue and may run after the steps have ended, so it is
    // awaited, not read at once.
    EXPECT_TRUE(testsupport::spinUntil([&] { return seen->resolved == 1; }));
    EXPECT_TRUE(seen->resolvedOnMain);
}

TEST_F(CanonTransportTest, InitFailGives1018AfterTheResolvedBlock) {
    CanonCameraSimulator::CanonOptions options;
    options.holdInitCommandAck = true;
    start(options);
    service->cameraIdValue = QStringLiteral("00000000-0000-0000-0001-FFFFFFFFFFFF");
    auto resolved = std::make_shared<std::atomic<int>>(0);
    auto lines = std::make_shared<std::pair<std::mutex, QStringList>>();
    // Log lines may come from another thread, hence the lock; only error lines about session setup
    // are kept, so that the count below is exact.
    const int token = TWLLog::addObserver([lines](TWLLogFlag flag, const QString& line) {
        if (flag != TWLLogFlag::Error || !line.contains(QLatin1String("Session setup"))) return;
        std::lock_guard lock(lines->first);
        lines->second << line;
    });
    auto result = connect(nullptr, [resolved] { ++*resolved; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim->initialisedChannels(CanonCameraSimulator::Channel::Command) == 1; }));
    sim->refuseInitCommand();
    const auto error = canontest::waitFor(result);
    TWLLog::removeObserver(token);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1018);
    EXPECT_EQ(error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), QStringLiteral("Session setup rejected by camera"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return resolved->load() == 1; }));
    // Logged once, naming its source once, with the refusing packet.
    std::lock_guard lock(lines->first);
    ASSERT_EQ(lines->second.size(), 1);
    // The packet begins with its little-endian length, 12, and type 5, Init Fail. Only this prefix
    // is compared, leaving the reason bytes open.
    EXPECT_TRUE(lines->second[0].startsWith(
        QLatin1String("TWLCanonPTPIPTransport: Session setup failed with response: 0c 00 00 00 05 00 00 00")))
        << lines->second[0].toStdString();
}

TEST_F(CanonTransportTest, NoAnswerAtTheHandshakeGives1002) {
    CanonCameraSimulator::CanonOptions options;
    options.holdInitCommandAck = true;
    start(options);
    auto result = connect();
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim->initialisedChannels(CanonCameraSimulator::Channel::Command) == 1; }));
    // Closing the connection with no answer must be told apart from a refusal, which gives 1018.
    sim->dropConnections();
    const auto error = canontest::waitFor(result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1002);
}

TEST_F(CanonTransportTest, AckPayloadsAreReadWithinTheirLength) {
    struct Case {
        QByteArray payload;
        // Empty means that the answer itself is accepted, not that the connection succeeds.
        std::optional<int> error;
        QString name;
    };
    auto ack = [](const QString& name) {
        TarnwellCore::DataWriter w;
        w.writeU32(7).writeData(QByteArray(16, '\x11')).writeUtf16LittleEndian(name, true).writeU32(0x00010000);
        return w.take();
    };
    // With an empty name the payload is 4 + 16 + 2 + 4 = 26 bytes, so left(25) is one byte short.
    // The last case ends after the connection number.
    const Case cases[] = {{ack(QStringLiteral("EOS")), std::nullopt, QStringLiteral("EOS")},
                          {ack(QString()), std::nullopt, QString()},
                          {ack(QString()).left(25), 1011, {}},
                          {QByteArray(4, '\x01'), 1011, {}}};
    for (const Case& c : cases) {
        CanonCameraSimulator::CanonOptions options;
        options.holdInitCommandAck = true;
        start(options);
        auto result = connect();
        ASSERT_TRUE(testsupport::spinUntil([&] { return sim->initialisedChannels(CanonCameraSimulator::Channel::Command) == 1; }));
        sim->answerInitCommandWithPayload(c.payload);
        if (!c.error) {
            // The simulator's connection number is 1, not 7: the event channel is refused.
            sim->settle();
        }
        const auto error = canontest::waitFor(result);
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, *c.error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), QStringLiteral("Event setup rejected by camera"));
            // Number and name come from the accepted answer and remain readable though the event
            // channel was refused.
            EXPECT_EQ(transport->sessionId(), 7u);
            EXPECT_EQ(transport->deviceHostName(), c.name);
        }
        transport->disconnectFromHost(nullptr, platform::DispatchQueue::main());
        // Makes the next start() build a fresh transport, and leaves the destructor nothing to
        // disconnect after the last case.
        transport.reset();
    }
}

// The reply is not OK, yet connecting must still end without an error.
TEST_F(CanonTransportTest, OpenSessionAnsweredWithAnyCodeGoesOn) {
    start();
    sim->setHandler(0x1002, [](const auto&) {
        CanonCameraSimulator::Reply r;
        r.code = 0x201E;  // session already open
        return r;
    });
    EXPECT_FALSE(canontest::waitFor(connect()));
}

TEST_F(CanonTransportTest, StartDataCarriesTwelveBytes) {
    start();
    ASSERT_FALSE(canontest::waitFor(connect()));
    // Drops the handshake's bytes, so the frames parsed below belong to what was sent afterwards.
    sim->clearRecords();
    std::atomic<bool> answered{false};
    // The command is issued from the transport's own queue, which also receives its completion.
    transport->transportQueue()->async([&] {
        transport->sendPTPCommand(
            0x9110, std::nullopt, std::optional<QByteArray>(QByteArray::fromHex("0c00000001d1000005000000")), nullptr, [&](const auto&, const auto&) { answered = true; },
            transport->transportQueue());
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered.load(); }));
    QByteArray bytes = sim->receivedBytes(CanonCameraSimulator::Channel::Command);
    bool sawStart = false;
    while (auto frame = testsupport::ptpip::takeFrame(bytes)) {
        if (frame->type == testsupport::ptpip::StartData) {
            sawStart = true;
            // This 12 is the transaction id (4) plus the total data length (8), not the size of
            // the data sent above, which happens to be 12 as well.
            EXPECT_EQ(frame->payload.size(), 12);
        }
    }
    // Without this the test would pass if no Start Data frame had been sent.
    EXPECT_TRUE(sawStart);
}

}  // namespace
