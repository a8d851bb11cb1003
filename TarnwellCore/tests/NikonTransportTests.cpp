// The Nikon PTP/IP transport, pairing and device against the Nikon camera
// simulator on 127.0.0.141-149: Init exchanges with this installation's GUID,
// the pairing prompts and their outcomes, the restart 5 s after a pairing,
// GetEvent/GetEventEx polling with its 0.1 s spacing, and the parsers of the
// camera's bytes.

#include "CoreTestPrinters.h"
#include "NikonTestSupport.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/TWLNikonPTPDevice.h"
#include "TarnwellCore/Nikon/Transport/TWLNikonPTPIPTransport.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;

namespace {

using nikontest::mdnsService;

// The end of a connection attempt. `error` means something only once `done` is true; before that
// an empty error would look like success.
struct Connection {
    bool done = false;
    std::optional<platform::Error> error;
};

// Connects the camera; each prompt is answered with the next of `answers`
// ("cancel" cancels), on the main queue as a screen would.
struct Pairing {
    // Matched to the prompts by position: the first prompt gets the first answer, the second the
    // next.
    QStringList answers;
    // Every context is kept, so its place in the list tells which answer belongs to it, and tests
    // can examine it after the connection has ended.
    QList<std::shared_ptr<TWLCameraAuthenticationContext>> contexts;
    int resolved = 0;
};

// Returns a copy of the result. With `wait` false the copy is taken at once and does not change
// when the connection finishes later, so a test that has to watch for the end must keep its own
// shared result.
Connection connectCamera(const std::shared_ptr<TWLNikonCamera>& camera, const std::shared_ptr<Pairing>& pairing = {},
                         bool wait = true) {
    auto result = std::make_shared<Connection>();
    camera->connectWithAuthenticationRequestCallback(
        [pairing](const std::shared_ptr<TWLCameraAuthenticationContext>& context) {
            // Without a Pairing a prompt is itself an error, which lets tests of cameras that need
            // no pairing notice one.
            if (!pairing) return ADD_FAILURE() << "no prompt expected";
            pairing->contexts.append(context);
            // The context was appended just before, so size() - 1 is the position of this prompt.
            // When the answers run out the prompt is cancelled, so the connection does not wait
            // for an answer that never comes.
            const QString answer = pairing->answers.value(pairing->contexts.size() - 1, "cancel");
            platform::DispatchQueue::main()->async([context, answer] {
                if (answer == "cancel") return context->submitCancellation();
                if (answer == "user") return context->submitUserName("u", "p");
                context->submitNumericCode(answer);
            });
        },
        [pairing] {
            if (pairing) ++pairing->resolved;
        },
        [result](const std::optional<platform::Error>& error, const auto&) {
            result->done = true;
            result->error = error;
        });
    if (wait) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }, 20000));
    }
    return *result;
}

// Records what a device hands its delegate.
class EventRecorder : public TWLPTPDeviceDelegate {
public:
    void deviceDidEncounterConnectionFailure(TWLPTPDevice&) override { ++failures; }
    // Lists are appended and not replaced, so events spread over several fetches add up in the
    // order they were delivered.
    void deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>& list) override { events.append(list); }
    QList<TWLPTPMessage> events;
    int failures = 0;
};

std::optional<platform::Error> connectDevice(const TWLNikonPTPDevicePtr& device) {
    auto result = std::make_shared<Connection>();
    device->connectToDevice(
        [result](const std::optional<platform::Error>& e) {
            result->error = e;
            result->done = true;
        },
        nullptr, nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }, 20000));
    // A connection that never finished returns Timeout and not an empty error, so
    // ASSERT_FALSE(connectDevice(...)) cannot pass when nothing happened.
    return result->done ? result->error : TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout);
}

// Takes ints so that values above 127 can be written as they are; each is then cut to one byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values) b.append(char(v));
    return b;
}

QList<quint16> codes(const QList<TWLPTPMessage>& events) {
    QList<quint16> out;
    for (const auto& e : events) out.append(e.eventCode());
    return out;
}

}  // namespace

// ---- Bytes of the camera

TEST(NikonParsers, GetEventKeepsWhatLiesInsideThePayload) {
    struct Case {
        const char* what;
        QByteArray payload;
        QList<quint16> codes;
    };
    // The payload is a 16-bit count, low byte first, then six bytes for each event: a 16-bit code
    // and one 32-bit parameter. In the last case 15 bytes hold 2 + 2 x 6 = 14 bytes of complete
    // events, so two are returned and the odd byte is dropped although the count says 3.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one byte", bytes({1}), {}},
        {"count 0", bytes({0, 0, 0x06, 0x40, 1, 0, 0, 0}), {}},
        {"unknown code skipped", bytes({2, 0, 0x00, 0x40, 1, 0, 0, 0, 0x06, 0x40, 7, 0, 0, 0}), {0x4006}},
        {"count 3, room for 2", bytes({3, 0, 0x02, 0x40, 1, 0, 0, 0, 0x06, 0x40, 7, 0, 0, 0, 0x03}), {0x4002, 0x4006}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto events = TWLNikonPTPDevice::parseGetEventResponsePayload(c.payload);
        EXPECT_EQ(codes(events), c.codes);
        for (const auto& e : events) {
            EXPECT_EQ(e.type(), TWLPTPMessage::typeEvent);
            // This format has no parameter count, so even a kept event without a meaningful
            // parameter carries exactly one.
            EXPECT_EQ(e.parameters()->size(), 1);
        }
    }
    // The bytes 0x11, 0x50, 0, 0 are read low byte first and give 0x5011.
    const auto events = TWLNikonPTPDevice::parseGetEventResponsePayload(bytes({1, 0, 0x06, 0x40, 0x11, 0x50, 0, 0}));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].parameters(), (QList<quint32>{0x5011}));
}

TEST(NikonParsers, GetEventExReadsEventsUntilThePayloadEnds) {
    struct Case {
        const char* what;
        QByteArray payload;
        QList<quint16> codes;
        QList<QList<quint32>> parameters;
    };
    // A four-byte header comes first, then each event with a 16-bit code, a 16-bit parameter count
    // and that many 32-bit parameters. A count of 0 ends the parsing at once, but any other count
    // is no limit: the payload's length decides, so a header that says 1 still gives both events.
    // An event whose parameters are cut short keeps the complete ones.
    const Case cases[] = {
        {"header only", bytes({1, 0, 0, 0}), {}, {}},
        {"count 0", bytes({0, 0, 0, 0, 0x06, 0x40, 0, 0}), {}, {}},
        {"header says 1, holds 2", bytes({1, 0, 0, 0, 0x06, 0x40, 1, 0, 7, 0, 0, 0, 0x02, 0x40, 0, 0}),
         {0x4006, 0x4002}, {{7}, {}}},
        {"3 parameters announced, 2 fit", bytes({1, 0, 0, 0, 0x06, 0x40, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}),
         {0x4006}, {{1, 2}}},
        {"unknown code skipped", bytes({2, 0, 0, 0, 0x00, 0x40, 1, 0, 9, 0, 0, 0, 0x0D, 0x40, 0, 0}), {0x400D}, {{}}},
        {"head cut short", bytes({1, 0, 0, 0, 0x06, 0x40, 1}), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto events = TWLNikonPTPDevice::parseGetEventExResponsePayload(c.payload);
        EXPECT_EQ(codes(events), c.codes);
        // Both sizes limit the loop so that a wrong number of events, already reported by the line
        // above, does not also read out of range. An event without parameters may hold no list at
        // all, which is treated here like an empty one.
        for (qsizetype i = 0; i < events.size() && i < c.parameters.size(); ++i)
            EXPECT_EQ(events[i].parameters().value_or(QList<quint32>{}), c.parameters[i]);
    }
}

TEST(NikonParsers, VendorPropertyCodesAndPairingCode) {
    // A 32-bit count comes first, then 16-bit codes. The count says 5 but only three codes fit, so
    // three are returned.
    EXPECT_EQ(TWLNikonPTPDevice::parseVendorPropertyCodes(bytes({5, 0, 0, 0, 0x69, 0xD0, 0xB4, 0xD0, 0xA6, 0xD1})),
              (QList<quint16>{0xD069, 0xD0B4, 0xD1A6}));
    // Here the count is the smaller limit: a second code follows, but a count of 1 leaves it out.
    EXPECT_EQ(TWLNikonPTPDevice::parseVendorPropertyCodes(bytes({1, 0, 0, 0, 0x69, 0xD0, 0xB4, 0xD0})),
              (QList<quint16>{0xD069}));
    // Three bytes cannot even hold the count, so the list is empty.
    EXPECT_TRUE(TWLNikonPTPDevice::parseVendorPropertyCodes(bytes({5, 0, 0})).isEmpty());

    struct Case {
        QByteArray payload;
        std::optional<QString> code;
    };
    // After a 32-bit count, each byte is written out as a decimal number: 12 and 0 become "12" and
    // "0", together "120", and the 9 lies beyond the count of 2. Unlike the property list, a
    // payload shorter than its count gives no code at all, since part of a code would be useless
    // to compare. The count 0xFFFFFFFF checks that a huge number is compared with the length
    // without overflowing.
    const Case cases[] = {
        {bytes({4, 0, 0, 0, 1, 2, 3, 4}), QString("1234")},
        {bytes({2, 0, 0, 0, 12, 0, 9}), QString("120")},
        {bytes({0, 0, 0, 0}), std::nullopt},
        {bytes({4, 0, 0, 0, 1, 2, 3}), std::nullopt},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 1}), std::nullopt},
        {bytes({4, 0}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TWLNikonPTPIPTransport::pairingCodeFromPayload(c.payload), c.code);
}

TEST(NikonParsers, InitCommandAck) {
    // Builds the acknowledgement field by field: the session number 7, 16 filler bytes, the name
    // and a closing 32-bit value.
    auto ack = [](const QString& name, int trailing) {
        DataWriter w;
        w.writeU32(7).writeData(QByteArray(16, '\x01'));
        w.writeUtf16LittleEndian(name, true).writeU32(0x00010000);
        QByteArray b = w.take();
        return b.left(b.size() - trailing);
    };
    // The session number takes four bytes, so three are not enough for any result.
    EXPECT_FALSE(TWLNikonPTPIPTransport::parseInitCommandAckPayload(bytes({7, 0, 0})));
    // Four bytes are the least that is accepted: the session number is known and the name is
    // present but empty.
    auto shortAck = TWLNikonPTPIPTransport::parseInitCommandAckPayload(bytes({7, 0, 0, 0}));
    ASSERT_TRUE(shortAck);
    EXPECT_EQ(shortAck->sessionId, 7u);
    EXPECT_EQ(shortAck->deviceHostName, QString(""));
    auto named = TWLNikonPTPIPTransport::parseInitCommandAckPayload(ack("Z 6", 0));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->deviceHostName, QString("Z 6"));
    // An unpaired surrogate: no name.
    DataWriter bad;
    // 0xD800 opens a surrogate pair, but 0x41 does not complete it, so the text is not valid
    // UTF-16.
    bad.writeU32(1).writeData(QByteArray(16, 0)).writeU16(0xD800).writeU16(0x41).writeU16(0).writeU32(0x00010000);
    auto badName = TWLNikonPTPIPTransport::parseInitCommandAckPayload(bad.data());
    ASSERT_TRUE(badName);
    // The acknowledgement itself is still accepted. A missing name here differs from the empty one
    // above: the first could not be read, the second was not sent.
    EXPECT_FALSE(badName->deviceHostName);
}

TEST(NikonTransport, InitCommandRequestCarriesThisInstallationsGUIDAndAShortName) {
    testsupport::TestEnvironment environment;
    auto& defaults = platform::Defaults::standard();
    const QString key = TWLNikonPTPIPTransport::clientGUIDDefaultsKey;
    // A GUID left from earlier would hide whether one is created, so the test starts without a
    // stored value.
    defaults.remove(key);
    const QUuid first = TWLNikonPTPIPTransport::clientGUID();
    EXPECT_FALSE(first.isNull());
    // The second call has to find the stored GUID. If a new one were made each time, the camera
    // would see a different client at every connection.
    EXPECT_EQ(TWLNikonPTPIPTransport::clientGUID(), first);
    EXPECT_EQ(defaults.string(key), first.toString(QUuid::WithoutBraces));
    defaults.remove(key);
    const QUuid second = TWLNikonPTPIPTransport::clientGUID();
    EXPECT_NE(second, first);  // another installation, another GUID

    const auto packet = TWLNikonPTPIPTransport::createConnectionRequestWithClientName(QString(150, QChar('k')));
    ASSERT_TRUE(packet);
    // The packet is an 8-byte head, the 16-byte GUID, the name, its 2-byte terminator and a 4-byte
    // version. 150 characters are cut to 100, which take 200 bytes in UTF-16, so the total is 230.
    ASSERT_EQ(packet->size(), 8 + 16 + 200 + 2 + 4);
    EXPECT_EQ(packet->mid(4, 4), bytes({1, 0, 0, 0}));
    // toRfc4122() gives the bytes in the order of the GUID's printed form, and the packet has to
    // carry them in that same order.
    EXPECT_EQ(packet->mid(8, 16), second.toRfc4122());
    // The last six bytes are the name's two-byte terminator followed by 0x00010000, low byte
    // first: 0, 0, 1, 0.
    EXPECT_EQ(packet->right(6), bytes({0, 0, 0, 0, 1, 0}));
    // An empty name falls back to the computer's host name, which is held to the same limit of 100
    // characters.
    EXPECT_EQ(TWLNikonPTPIPTransport::effectiveClientName(""), QSysInfo::machineHostName().left(100));
    // Removes the GUID again, so that it does not stay behind in the defaults for whatever runs
    // next.
    defaults.remove(key);
}

TEST(NikonTransport, CodeEntryTrimsAndIgnoresCase) {
    testsupport::TestEnvironment environment;
    // The transport has no delegate and no connection. Checking a code involves only the code, the
    // attempts and the callbacks, so no simulator is needed.
    auto transport = std::make_shared<TWLNikonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                              platform::DispatchQueue::main());
    struct Case {
        QStringList answers;
        TWLNikonPTPIPTransport::PairingResult result;
        int prompts;
    };
    // The expected code is "ab12". Blanks and the line break around it are dropped and upper case
    // is accepted. Submitting a user name counts as a wrong answer, so "0000", "user" and "0001"
    // use up all three attempts, while a cancellation ends the prompts at once.
    const Case cases[] = {
        {{" ab12\n"}, TWLNikonPTPIPTransport::PairingResult::Paired, 1},
        {{"AB12"}, TWLNikonPTPIPTransport::PairingResult::Paired, 1},
        {{"0000", "user", "0001"}, TWLNikonPTPIPTransport::PairingResult::AttemptsUsedUp, 3},
        {{"0000", "cancel"}, TWLNikonPTPIPTransport::PairingResult::Cancelled, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.join(",").toStdString());
        auto pairing = std::make_shared<Pairing>();
        std::optional<TWLNikonPTPIPTransport::PairingResult> result;
        // The answer is submitted from inside the prompt callback, so the next prompt may be
        // requested while the previous one is still being answered. The code has to cope with
        // that.
        transport->verifyPairingCodeWithUser(
            "ab12", nullptr, 3,
            [&](std::shared_ptr<TWLCameraAuthenticationContext> context) {
                pairing->contexts.append(context);
                const QString answer = c.answers.value(pairing->contexts.size() - 1);
                if (answer == "cancel") return context->submitCancellation();
                if (answer == "user") return context->submitUserName("u", "p");
                context->submitNumericCode(answer);
            },
            [&] { ++pairing->resolved; }, [&](auto r) { result = r; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 5000));
        EXPECT_EQ(*result, c.result);
        ASSERT_EQ(pairing->contexts.size(), c.prompts);
        // Every prompt shown is also reported as resolved, including the last one, whether it was
        // right, wrong or cancelled. A screen can rely on this to close its prompt.
        EXPECT_EQ(pairing->resolved, c.prompts);
        for (int i = 0; i < c.prompts; ++i) {
            EXPECT_EQ(pairing->contexts[i]->type(), TWLCameraAuthenticationType::FourDigitNumericCode);
            // The first prompt has nothing to reject; each later one exists only because the
            // answer before it was wrong.
            EXPECT_EQ(pairing->contexts[i]->previousSubmissionRejected(), i > 0);
        }
    }
}

// The screen keeps the contexts it was shown and the blocks keep the screen:
// once answered, the contexts must hold none of it, nor the waiting connection.
TEST(NikonTransport, AnsweredPromptsLetGoOfTheBlocksAndAnswerOnce) {
    testsupport::TestEnvironment environment;
    auto transport = std::make_shared<TWLNikonPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                              platform::DispatchQueue::main());
    const QList<QStringList> cases = {{"ab12"}, {"0000", "user", "0001"}, {"0000", "cancel"}};
    for (const QStringList& answers : cases) {
        SCOPED_TRACE(answers.join(",").toStdString());
        auto pairing = std::make_shared<Pairing>();
        pairing->answers = answers;
        auto connection = std::make_shared<Connection>();
        auto results = std::make_shared<int>(0);
        // The callbacks hold the shared pointers by value on purpose. The pairing holds the
        // contexts, and if a context still held a callback that holds the pairing, the cycle would
        // keep all of them alive.
        transport->verifyPairingCodeWithUser(
            "ab12", nullptr, 3,
            [pairing](std::shared_ptr<TWLCameraAuthenticationContext> context) {
                pairing->contexts.append(context);
                const QString answer = pairing->answers.value(pairing->contexts.size() - 1);
                if (answer == "cancel") return context->submitCancellation();
                if (answer == "user") return context->submitUserName("u", "p");
                context->submitNumericCode(answer);
            },
            [pairing] { ++pairing->resolved; },
            [connection, results](auto) {
                ++*results;
                connection->done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return connection->done; }, 5000));
        // Tasks still in the queue may hold copies of the callbacks, which would keep the objects
        // below alive for a harmless reason.
        ASSERT_TRUE(transporttest::drainMainQueue());
        ASSERT_EQ(pairing->contexts.size(), answers.size());
        // A context answers once: later submissions reach nobody.
        const auto shown = pairing->contexts;
        for (const auto& context : shown) {
            // "ab12" is the correct code, so a context that still listened would report a second
            // result and the count of 1 below would be wrong.
            context->submitNumericCode("ab12");
            context->submitCancellation();
        }
        EXPECT_EQ(*results, 1);
        EXPECT_EQ(pairing->resolved, answers.size());
        const std::weak_ptr<Pairing> weakPairing = pairing;
        const std::weak_ptr<Connection> weakConnection = connection;
        pairing.reset();
        connection.reset();
        // Both expire only if neither the contexts in `shown` nor the transport, which outlives
        // the loop, still holds one of the callbacks.
        EXPECT_TRUE(weakPairing.expired());
        EXPECT_TRUE(weakConnection.expired());
    }
}

// ---- Pairing over the wire

TEST(NikonPairing, ThreeWrongCodesTellTheCameraAndFailWith1028) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator camera("127.0.0.141", NikonCameraSimulator::Profile::z6());
    // The camera asks for pairing through its list of apps. "pair" has to be recognised among
    // other entries and, as the tests below show, in any case.
    auto service = mdnsService(camera, "pair,other");
    ASSERT_TRUE(service->requiresPairing());
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(service->createCamera());
    auto pairing = std::make_shared<Pairing>();
    // The last answer has a blank inside it. Trimming removes blanks only at the ends, so "12 34"
    // does not become "1234".
    pairing->answers = {"1111", "4321", "12 34"};
    const auto result = connectCamera(nikon, pairing);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, rawValue(TWLErrorCode::AuthenticationFailed));
    ASSERT_EQ(pairing->contexts.size(), 3);
    // The camera hears of the failure once, after the last attempt, and not after each wrong code.
    EXPECT_EQ(camera.pairingResults(), (QList<uint32_t>{0x2002}));
    EXPECT_EQ(camera.requestCount(0x1003), 0);
    EXPECT_EQ(nikon->connectionState(), TWLCameraConnectionState::NotConnected);
    // A failed pairing must leave the service as it was, so that the next attempt asks for a code
    // again.
    EXPECT_TRUE(service->requiresPairing());
}

TEST(NikonPairing, CancellingTellsTheCameraAndFailsWith1004) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator camera("127.0.0.141", NikonCameraSimulator::Profile::z6());
    auto service = mdnsService(camera, "PAIR");
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(service->createCamera());
    auto pairing = std::make_shared<Pairing>();
    pairing->answers = {"cancel"};
    const auto result = connectCamera(nikon, pairing);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, rawValue(TWLErrorCode::CancelledByUser));
    // The camera receives the same 0x2002 as after three wrong codes. Only the error given to the
    // program tells the two endings apart.
    EXPECT_EQ(camera.pairingResults(), (QList<uint32_t>{0x2002}));
}

TEST(NikonPairing, SuccessClosesTheSessionAndReopensItUnpairedFiveSecondsLater) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator camera("127.0.0.141", NikonCameraSimulator::Profile::z6());
    camera.setPairingCode({5, 0, 7, 3});
    auto service = mdnsService(camera, "Pair");
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(service->createCamera());
    auto pairing = std::make_shared<Pairing>();
    // The first answer is wrong, so the success comes from the second prompt; its blanks are
    // trimmed and leave the code set above.
    pairing->answers = {"0000", " 5073 "};
    auto result = std::make_shared<Connection>();
    // connectCamera is not used here because it returns a copy of the result. This test has to
    // look at the same result before and after the five seconds.
    nikon->connectWithAuthenticationRequestCallback(
        [pairing](const std::shared_ptr<TWLCameraAuthenticationContext>& context) {
            pairing->contexts.append(context);
            context->submitNumericCode(pairing->answers.value(pairing->contexts.size() - 1));
        },
        [] {},
        [result](const std::optional<platform::Error>& error, const auto&) {
            result->done = true;
            result->error = error;
        });
    // Paired: the camera hears 0x2001 and CloseSession, the service stops asking.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !service->requiresPairing(); }, 20000));
    EXPECT_EQ(camera.pairingResults(), (QList<uint32_t>{0x2001}));
    EXPECT_EQ(camera.requestCount(0x1003), 1);
    // The camera closes its session here, and the service must not be removed before the second
    // connection is made. Once that is up, the block is lifted again, which is checked below.
    EXPECT_TRUE(service->blockExplicitServiceRemovals());
    ASSERT_EQ(pairing->contexts.size(), 2);
    EXPECT_EQ(camera.initialisedChannels(NikonCameraSimulator::Channel::Command), 1);

    platform::Clock::shared().advance(std::chrono::milliseconds(4900));
    ASSERT_TRUE(transporttest::drainMainQueue());
    // After 4.9 s the pairing is over but the connection is not: the completion has to wait for
    // the second session.
    EXPECT_FALSE(result->done);
    EXPECT_EQ(camera.initialisedChannels(NikonCameraSimulator::Channel::Command), 1);

    // 4900 + 100 = 5000 ms, which makes the restart due.
    platform::Clock::shared().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }, 20000));
    EXPECT_FALSE(result->error);
    EXPECT_EQ(nikon->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_EQ(camera.initialisedChannels(NikonCameraSimulator::Channel::Command), 2);
    // Of the two sessions only the first went through pairing, so this request appears once, while
    // 0x1002 appears once for each session.
    EXPECT_EQ(camera.requestCount(0x952B), 1);
    EXPECT_EQ(camera.requestCount(0x1002), 2);
    EXPECT_TRUE(camera.sessionOpen());
    EXPECT_FALSE(service->blockExplicitServiceRemovals());
    EXPECT_EQ(pairing->contexts.size(), 2);
    bool disconnected = false;
    nikon->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    // The callback refers to a local variable, so the test has to wait here until it has been
    // called.
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 20000));
}

TEST(NikonPairing, ACameraThatDoesNotAskOpensItsSessionAtOnce) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator camera("127.0.0.141", NikonCameraSimulator::Profile::d750());
    auto service = mdnsService(camera, "");
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(service->createCamera());
    // No Pairing is passed, so any prompt would be reported as a failure.
    const auto result = connectCamera(nikon);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(camera.requestCount(0x952B), 0);
    // The client name given to the discovery service in mdnsService has to reach the camera
    // through the Init exchange.
    EXPECT_EQ(camera.hostName(), "kiosk");
    EXPECT_EQ(camera.requests().first().code, 0x1001);
    const QList<uint16_t> expected{0x1001, 0x1002, 0x1001, 0x90CA, 0x90C2};
    QList<uint16_t> seen;
    // Only the first five requests are compared; what follows them is left open. 0x1001 comes both
    // before and after the session is opened with 0x1002.
    for (const auto& r : camera.requests().mid(0, 5)) seen.append(r.code);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(camera.sessionId(), 1u);
    EXPECT_EQ(nikon->friendlyDisplayName(), QString());  // mDNS services carry no model
    EXPECT_EQ(nikon->deviceInfo()->model(), "D750");
    EXPECT_TRUE(static_cast<TWLPTPDeviceInfo&>(*nikon->deviceInfo()).supportsProperty(0xD1A3));
    bool disconnected = false;
    nikon->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 20000));
    EXPECT_EQ(nikon->connectionState(), TWLCameraConnectionState::NotConnected);
}

TEST(NikonTransport, RefusedEventChannelFailsWith1002) {
    testsupport::TestEnvironment environment;
    testsupport::PTPIPCameraSimulator::Options options;
    // The command channel is accepted and the event channel is not, so the connection fails
    // halfway through its setup.
    options.refuseEventChannel = true;
    NikonCameraSimulator camera("127.0.0.141", NikonCameraSimulator::Profile::z6(), options);
    auto nikon = std::dynamic_pointer_cast<TWLNikonCamera>(mdnsService(camera)->createCamera());
    const auto result = connectCamera(nikon);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, rawValue(TWLErrorCode::NotConnected));
    // NotConnected can have several causes. The description shows that this one comes from the
    // event channel.
    EXPECT_EQ(result.error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Event setup rejected by camera");
}

// ---- Events

TEST(NikonEvents, GetEventExWhenListedElseGetEvent) {
    testsupport::TestEnvironment environment;
    for (const auto& profile : {NikonCameraSimulator::Profile::z6(), NikonCameraSimulator::Profile::d750()}) {
        SCOPED_TRACE(profile.model.toStdString());
        // Each profile gets an address of its own, so the two simulators do not share one.
        const QString address = profile.lists(0x941C) ? "127.0.0.142" : "127.0.0.144";
        NikonCameraSimulator camera(address, profile);
        auto device = TWLNikonPTPDevice::create(mdnsService(camera));
        auto recorder = std::make_shared<EventRecorder>();
        // The delegate is set before the device connects; otherwise the first fetch could deliver
        // its events to nobody.
        device->setDelegate(recorder);
        // Both events are queued before the connection, so the first fetch brings them together
        // and the request counts below can be exactly 1.
        camera.queueEvent(0x4006, {0x5007});
        camera.queueEvent(0x4002, {0x10001});
        ASSERT_FALSE(connectDevice(device));
        ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->events.size() == 2; }, 10000));
        EXPECT_EQ(codes(recorder->events), (QList<quint16>{0x4006, 0x4002}));
        EXPECT_EQ(recorder->events[1].parameters(), (QList<quint32>{0x10001}));
        const bool ex = profile.lists(0x941C);
        // The profile's list of operations decides. The other request must not be sent at all, not
        // even as a first try.
        EXPECT_EQ(camera.requestCount(0x941C), ex ? 1 : 0);
        EXPECT_EQ(camera.requestCount(0x90C7), ex ? 0 : 1);
        bool disconnected = false;
        device->disconnectFromDevice([&](const auto&) { disconnected = true; }, platform::DispatchQueue::main());
        ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 10000));
    }
}

TEST(NikonEvents, FetchesCloserThanATenthOfASecondSendOneRequest) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator camera("127.0.0.143", NikonCameraSimulator::Profile::z6());
    auto device = TWLNikonPTPDevice::create(mdnsService(camera));
    auto recorder = std::make_shared<EventRecorder>();
    device->setDelegate(recorder);
    ASSERT_FALSE(connectDevice(device));
    // Waits for the fetch that follows a connection, so that the later counts start from a known
    // 1.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera.requestCount(0x941C) == 1; }, 10000));

    // A 1-byte answer: 1005, and nothing for the delegate.
    camera.overrideOperation(0x941C, [](const auto&) {
        return testsupport::PTPIPCameraSimulator::Reply::withData(QByteArray(1, '\0'));
    });
    // Moves past the 0.1 s spacing that began with the first fetch, so the one requested below is
    // really sent.
    platform::Clock::shared().advance(std::chrono::milliseconds(100));
    std::optional<platform::Error> error;
    bool done = false;
    // The fetch is started on the device's own queue, while its completion is asked for on the
    // main queue, where this test reads `error` and `done`.
    device->cameraDispatchQueue()->async([&, device] {
        device->fetchAndUpdateFromEvents(
            [&](const std::optional<platform::Error>& e) {
                error = e;
                done = true;
            },
            platform::DispatchQueue::main());
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, rawValue(TWLErrorCode::InvalidPropertyValue));
    EXPECT_EQ(camera.requestCount(0x941C), 2);
    EXPECT_TRUE(recorder->events.isEmpty());
    // An empty handler removes the override, so the simulator again answers with the events queued
    // for it.
    camera.overrideOperation(0x941C, {});

    // Event packets right after that fetch and 50 ms later are inside the
    // guard; 100 ms after it one fetch is sent and brings the queued event.
    // The device reads each packet when it comes, at the clock's time then:
    // whichever packet comes first at 100 ms fetches, and the rest do not.
    camera.queueEvent(0x4006, {0x500F});
    camera.sendEvent(NikonCameraSimulator::Channel::Event, 0xC101);
    platform::Clock::shared().advance(std::chrono::milliseconds(50));
    camera.sendEvent(NikonCameraSimulator::Channel::Event, 0xC101);
    platform::Clock::shared().advance(std::chrono::milliseconds(50));
    camera.sendEvent(NikonCameraSimulator::Channel::Event, 0xC101);
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->events.size() == 1; }, 10000));
    // One fetch after connecting, one with the short answer and one for all three packets make 3.
    // A fetch for each packet would give 5.
    EXPECT_EQ(camera.requestCount(0x941C), 3);
    bool disconnected = false;
    device->disconnectFromDevice([&](const auto&) { disconnected = true; }, platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 10000));
}
