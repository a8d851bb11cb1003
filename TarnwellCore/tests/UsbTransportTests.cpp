// The camera-device extension (fan-out, votes, the library's own PTP
// session) and the USB PTP transport (FIFO, preflight, time-out, late
// answers, events, removal) against the in-process USB camera simulator.

#include "UsbTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/GenericWired/ICCameraDeviceExtension.h"
#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "testsupport/TestEnvironment.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::PTPResponder;
using testsupport::spinUntil;
using usbtest::SimulatedCamera;

namespace {

// Several recorders write into one list owned by the test, so the order of the entries shows the
// order of the calls. The list is held by a plain pointer and must outlive the recorders. Failed
// sessions add the error code to the entry, as in "R close failed 1011".
struct Recorder : ICCameraDeviceDelegate {
    Recorder(QString name, QStringList* log) : name(std::move(name)), log(log) {}
    void cameraDeviceDidReceivePTPEvent(ICCameraDevice&, const QByteArray&) override { log->append(name); }
    void deviceDidOpenSession(ICCameraDevice&, const std::optional<platform::Error>& e) override {
        log->append(name + (e ? QStringLiteral(" open failed %1").arg(e->code) : QStringLiteral(" open")));
    }
    void deviceDidCloseSession(ICCameraDevice&, const std::optional<platform::Error>& e) override {
        log->append(name + (e ? QStringLiteral(" close failed %1").arg(e->code) : QStringLiteral(" close")));
    }
    QString name;
    QStringList* log;
};

// The registrations are A, B, gone, A. The first event logs A, B, A, as the released delegate is
// skipped. Removing A takes out one registration, the earliest, so the second event logs B, A; had
// the later one gone, it would be A, B.
TEST(ICCameraDeviceExtension, FansOutInOrderAndTwiceForADoubleRegistration) {
    testsupport::TestEnvironment env;
    SimulatedCamera camera;
    QStringList log;
    auto a = std::make_shared<Recorder>("A", &log);
    auto b = std::make_shared<Recorder>("B", &log);
    auto gone = std::make_shared<Recorder>("gone", &log);
    ICCameraDeviceExtension::addDelegate(camera.device, a);
    ICCameraDeviceExtension::addDelegate(camera.device, b);
    ICCameraDeviceExtension::addDelegate(camera.device, gone);
    ICCameraDeviceExtension::addDelegate(camera.device, a);
    gone.reset();
    // The platform device has one delegate, and the fan-out takes that place to pass calls on to
    // the registered ones.
    EXPECT_EQ(camera.device->delegate(), ICCameraDeviceExtension::fanOut(camera.device));

    camera.pipe->sendEvent(0x4002, {1});
    // Waits for the first event's three entries before a delegate is removed, or the removal could
    // already affect that event.
    ASSERT_TRUE(spinUntil([&] { return log.size() >= 3; }));
    ICCameraDeviceExtension::removeDelegate(camera.device, a.get());
    camera.pipe->sendEvent(0x4002, {2});
    ASSERT_TRUE(spinUntil([&] { return log.size() >= 5; }));
    EXPECT_EQ(log, (QStringList{"A", "B", "A", "B", "A"}));
    // B and the remaining A; the released delegate does not count.
    EXPECT_EQ(ICCameraDeviceExtension::registeredDelegates(camera.device).size(), 2);
}

// One yes is enough, and nobody answering counts as yes. The result is no only when at least one
// delegate answers and all that answer say no; a silent one does not change that.
TEST(ICCameraDeviceExtension, ThumbnailAndMetadataVotes) {
    testsupport::TestEnvironment env;
    struct Voter : ICCameraDeviceDelegate {
        explicit Voter(std::optional<bool> answer) : answer(answer) {}
        // A voter without an answer reports that it does not respond, which keeps the two methods
        // below from reading an empty optional.
        bool respondsTo(Optional) const override { return answer.has_value(); }
        bool cameraDeviceShouldGetThumbnail(ICCameraDevice&) override { return *answer; }
        bool cameraDeviceShouldGetMetadata(ICCameraDevice&) override { return *answer; }
        std::optional<bool> answer;
    };
    struct Row {
        const char* what;
        QList<std::optional<bool>> answers;
        bool expected;
    };
    const Row rows[] = {
        {"no delegates", {}, true},
        {"none responds", {std::nullopt, std::nullopt}, true},
        {"one no, one yes", {false, true}, true},
        {"all no", {false, false}, false},
        {"no and a silent one", {false, std::nullopt}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SimulatedCamera camera;
        // The fan-out does not keep its delegates alive, so the voters are held here until both
        // votes are taken.
        QList<std::shared_ptr<Voter>> voters;
        for (const auto& a : r.answers) {
            voters.append(std::make_shared<Voter>(a));
            ICCameraDeviceExtension::addDelegate(camera.device, voters.back());
        }
        auto fanOut = ICCameraDeviceExtension::fanOut(camera.device);
        EXPECT_EQ(fanOut->cameraDeviceShouldGetThumbnail(*camera.device), r.expected);
        EXPECT_EQ(fanOut->cameraDeviceShouldGetMetadata(*camera.device), r.expected);
    }
}

// Turns a call with a completion into one that returns its error, with nullopt for success. The
// completion writes to locals of this function, so the wait has to see it done before returning.
std::optional<platform::Error> waitForErrorCompletion(
    const std::function<void(ICCameraDeviceExtension::ErrorCompletion)>& start) {
    bool done = false;
    std::optional<platform::Error> error;
    start([&](const std::optional<platform::Error>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    return error;
}

TEST(ICCameraDeviceExtension, LibrarySessionOver201EAndAFailedClose) {
    testsupport::TestEnvironment env;
    SimulatedCamera camera;
    QStringList log;
    auto r = std::make_shared<Recorder>("R", &log);
    ICCameraDeviceExtension::addDelegate(camera.device, r);
    const auto& device = camera.device;

    // The device's own session is open; the library takes over with PTP.
    EXPECT_FALSE(waitForErrorCompletion([&](auto done) { ICCameraDeviceExtension::openSession(device, false, done); }));
    EXPECT_TRUE(ICCameraDeviceExtension::isSessionOpen(device));
    // With true the library opens a PTP session of its own on top of the device's. The camera
    // already has a session, and this must still count as success.
    EXPECT_FALSE(waitForErrorCompletion([&](auto done) { ICCameraDeviceExtension::openSession(device, true, done); }));
    EXPECT_TRUE(ICCameraDeviceExtension::isSessionOpen(device));
    // The device's own session also reads the catalog (GetStorageIDs).
    auto codes = [&] {
        QList<uint16_t> out;
        for (const auto& r : camera.responder->requests()) out << r.code;
        return out;
    };
    const auto requests = camera.responder->requests();
    // The first two commands, OpenSession and GetStorageIDs, come from the device itself; the
    // second 0x1002 is the library's, with session id 1.
    ASSERT_EQ(codes(), (QList<uint16_t>{0x1002, 0x1004, 0x1002}));
    EXPECT_EQ(requests[2].params, QList<uint32_t>{1});

    // Already open: nothing more is sent.
    EXPECT_FALSE(waitForErrorCompletion([&](auto done) { ICCameraDeviceExtension::openSession(device, true, done); }));
    EXPECT_EQ(camera.responder->requests().size(), 3);

    // 0x1003 is CloseSession. Any answer but OK has to fail the close, even 0x201E, which was
    // harmless when opening.
    camera.responder->setHandler(0x1003, [](const auto&) { return PTPResponder::Reply::withCode(0x201E); });
    const auto closeError =
        waitForErrorCompletion([&](auto done) { ICCameraDeviceExtension::closeSession(device, done); });
    ASSERT_TRUE(closeError);
    EXPECT_EQ(closeError->code, 1011);
    // A refused close leaves the session marked open, so the library's view does not run ahead of
    // the camera's.
    EXPECT_TRUE(ICCameraDeviceExtension::isSessionOpen(device));
    ASSERT_TRUE(spinUntil([&] { return log.contains("R close failed 1011"); }));
    // Two entries for three openSession calls: the call on a session that was already open tells
    // the delegates nothing.
    EXPECT_EQ(log.filter("R open").size(), 2);
}

// The outcome of one request. Message and error are both empty until done is set.
struct Completed {
    bool done = false;
    std::optional<TWLPTPMessage> message;
    std::optional<platform::Error> error;
};

// Sends a request and returns at once; the record fills in when the completion runs on the main
// queue, the thread the tests read it from. The completion shares ownership of the record, so a
// late call still has somewhere to write, and a second call is reported as a failure.
std::shared_ptr<Completed> write(ICCPTPTransport& transport, quint16 code, QList<quint32> params = {},
                                 TWLPTPTransport::Preflight preflight = {}) {
    auto c = std::make_shared<Completed>();
    transport.writeRequest(
        TWLPTPMessage::requestWithCommand(code, params), std::move(preflight),
        [c](const auto& m, const auto& e) {
            EXPECT_FALSE(c->done) << "completion called twice";
            c->message = m;
            c->error = e;
            c->done = true;
        },
        platform::DispatchQueue::main());
    return c;
}

// Everything written so far has reached the transport's queue.
void flush(ICCPTPTransport& transport) { transport.transportQueue()->sync([] {}); }

TEST(ICCPTPTransport, SendsOneAtATimeInOrderAndWarnsOfDepthOnce) {
    testsupport::TestEnvironment env;
    usbtest::LogLines warnings(TWLLogFlag::Warning);
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    // Request 0 is answered after one second of test clock and holds up the queue behind it. The
    // others are answered at once, each with its own number, so that answers can be matched to
    // requests.
    camera.responder->setHandler(0x9001, [](const PTPResponder::Request& r) {
        auto reply = PTPResponder::Reply::ok({r.params.value(0)});
        if (r.params.value(0) == 0) reply.delay = platform::seconds(1.0);
        return reply;
    });
    QList<std::shared_ptr<Completed>> done{write(*transport, 0x9001, {0})};
    // Request 0 must be with the camera before the others are written, so that exactly eleven are
    // waiting behind it.
    ASSERT_TRUE(spinUntil([&] { return camera.responder->requests().size() == 1; }));
    for (quint32 i = 1; i <= 11; ++i) done.append(write(*transport, 0x9001, {i}));
    flush(*transport);
    // Queuing alone brings no warning, even with eleven waiting. It comes when the queue moves on
    // after request 0, with the depth of that moment; the next step, with ten waiting, adds none.
    EXPECT_EQ(warnings.count("Message queue depth"), 0);

    platform::Clock::shared().advance(platform::seconds(1.0));
    ASSERT_TRUE(spinUntil([&] { return done.back()->done; }));
    QList<uint32_t> seen;
    for (const auto& r : camera.responder->requests()) seen.append(r.params.value(0));
    EXPECT_EQ(seen, (QList<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (quint32 i = 0; i < 12; ++i) {
        ASSERT_TRUE(done[i]->message) << i;
        EXPECT_EQ(done[i]->message->parameters(), QList<quint32>{i});
        EXPECT_EQ(done[i]->message->type(), TWLPTPMessage::typeResponse);
    }
    EXPECT_EQ(warnings.lines().filter("Message queue depth").join('|'),
              "ICCPTPTransport: Message queue depth is 11");
    // The device put its own transaction ids on the wire.
    const auto ids = camera.pipe->wireTransactionIds();
    // The ids have to rise strictly; a repeated one would make it unclear which command an answer
    // belongs to.
    for (qsizetype i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
}

// A preflight that returns false ends its request with 1004 before anything is sent, and the queue
// goes on to the next one. The camera therefore sees 0x9001 alone.
TEST(ICCPTPTransport, PreflightNoCancelsWithoutTheCamera) {
    testsupport::TestEnvironment env;
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    camera.responder->setHandler(0x9001, [](const auto&) { return PTPResponder::Reply::ok(); });
    auto cancelled = write(*transport, 0x9002, {}, [] { return false; });
    auto next = write(*transport, 0x9001);
    ASSERT_TRUE(spinUntil([&] { return cancelled->done && next->done; }));
    ASSERT_TRUE(cancelled->error);
    EXPECT_EQ(cancelled->error->code, 1004);
    EXPECT_FALSE(next->error);
    ASSERT_EQ(camera.responder->requests().size(), 1);
    EXPECT_EQ(camera.responder->requests()[0].code, 0x9001);
}

TEST(ICCPTPTransport, SilenceTimesOutAfterFiveSecondsAndTheDeviceCancelsOnTheWire) {
    testsupport::TestEnvironment env;
    usbtest::LogLines errors(TWLLogFlag::Error);
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    camera.responder->setHandler(0x9003, [](const auto&) { return PTPResponder::Reply::silence(); });
    camera.responder->setHandler(0x9001, [](const auto&) { return PTPResponder::Reply::ok({42}); });
    auto silent = write(*transport, 0x9003);
    // The silent command has to be on its way before the clock moves, as its five seconds are
    // measured from the steps below.
    ASSERT_TRUE(spinUntil([&] { return camera.responder->requests().size() == 1; }));
    auto next = write(*transport, 0x9001);
    flush(*transport);

    platform::Clock::shared().advance(platform::seconds(4.9));
    // Both the transport's queue and the main queue are emptied, so a time-out that came too early
    // at 4.9 s would be seen here.
    flush(*transport);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(silent->done);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(spinUntil([&] { return silent->done; }));
    ASSERT_TRUE(silent->error);
    EXPECT_EQ(silent->error->code, 1014);
    EXPECT_EQ(errors.count("ICCPTPTransport: Timed out waiting for response to command 0x9003"), 1);

    // The device cancels the silent command on the wire (Cancel with its
    // id, the camera's status read, both halts cleared) and sends the next
    // one at once.
    ASSERT_TRUE(spinUntil([&] { return next->done; }));
    ASSERT_TRUE(next->message);
    EXPECT_EQ(next->message->parameters(), QList<quint32>{42});
    const auto cancels = camera.pipe->classRequests();
    // Cancelling takes two class requests, and their order matters: first the cancel, then the
    // read of the device status.
    ASSERT_EQ(cancels.size(), 2);
    EXPECT_EQ(cancels[0].request, platform::UsbPtpPipe::cancelRequest);
    EXPECT_EQ(cancels[1].request, platform::UsbPtpPipe::getDeviceStatusRequest);
    const auto ids = camera.pipe->wireTransactionIds();
    // The cancel's data is the code 0x4001 in little-endian order, so the bytes 01 40, followed by
    // the four bytes of the silent command's transaction id: six bytes in all.
    QByteArray expected = QByteArray::fromHex("0140");
    expected.append(reinterpret_cast<const char*>(&ids[0]), 4);
    EXPECT_EQ(cancels[0].dataOut, expected);
    EXPECT_EQ(camera.pipe->clearedHalts(),
              (QList<platform::UsbPtpPipe::Endpoint>{platform::UsbPtpPipe::Endpoint::BulkIn,
                                                     platform::UsbPtpPipe::Endpoint::BulkOut}));
}

// The slow answer is due at 6 s and its request fails at 5 s. Another request is answered in
// between, then the clock reaches 6 s. The parameter tells the answers apart: 1 from the slow
// command, 2 from the others, so a 1 in a later message would mean a mix-up.
TEST(ICCPTPTransport, LateAnswerIsLoggedAndDropped) {
    testsupport::TestEnvironment env;
    usbtest::LogLines errors(TWLLogFlag::Error);
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    camera.responder->setHandler(0x9003, [](const auto&) {
        auto r = PTPResponder::Reply::ok({1});
        r.delay = platform::seconds(6.0);
        return r;
    });
    camera.responder->setHandler(0x9001, [](const auto&) { return PTPResponder::Reply::ok({2}); });
    auto late = write(*transport, 0x9003);
    ASSERT_TRUE(spinUntil([&] { return camera.responder->requests().size() == 1; }));
    platform::Clock::shared().advance(platform::seconds(5.0));
    ASSERT_TRUE(spinUntil([&] { return late->done; }));
    auto next = write(*transport, 0x9001);
    ASSERT_TRUE(spinUntil([&] { return next->done; }));
    // The late answer's moment passes: nothing reaches either request.
    platform::Clock::shared().advance(platform::seconds(1.0));
    // Sent after the late answer's moment, to show that the answers still match their requests
    // from then on.
    auto last = write(*transport, 0x9001);
    ASSERT_TRUE(spinUntil([&] { return last->done; }));
    ASSERT_TRUE(last->message);
    EXPECT_EQ(last->message->parameters(), QList<quint32>{2});
    EXPECT_EQ(late->error->code, 1014);
    ASSERT_TRUE(next->message);
    EXPECT_EQ(next->message->parameters(), QList<quint32>{2});
    // Both messages have been checked by now; the log line may come a little later than they do,
    // so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return errors.count("ICCPTPTransport: Timed out!") == 1; }));
}

TEST(ICCPTPTransport, ResponsesBecomeMessagesOrErrors) {
    testsupport::TestEnvironment env;
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    // Builds the 12-byte head of a PTP response, all little-endian: length at 0, type 3 (response)
    // at 4, code at 6 and transaction id at 8.
    auto header = [](quint32 length, quint16 code, quint32 id) {
        QByteArray b(12, 0);
        qToLittleEndian(length, reinterpret_cast<uchar*>(b.data()));
        qToLittleEndian(quint16(3), reinterpret_cast<uchar*>(b.data()) + 4);
        qToLittleEndian(code, reinterpret_cast<uchar*>(b.data()) + 6);
        qToLittleEndian(id, reinterpret_cast<uchar*>(b.data()) + 8);
        return b;
    };
    struct Row {
        const char* what;
        std::function<PTPResponder::Reply(const PTPResponder::Request&)> reply;
        int errorCode;  // 0: a message
        std::optional<QByteArray> dataPhase;
        quint16 responseCode;
    };
    // An error code from the camera is still a well-formed response, so 0x2019 arrives as a
    // message and not as an error. A message without a data phase carries an empty array. Only a
    // response that cannot be parsed gives 1011.
    const Row rows[] = {
        {"no data-in phase", [](const auto&) { return PTPResponder::Reply::ok(); }, 0, QByteArray(), 0x2001},
        {"data-in phase", [](const auto&) { return PTPResponder::Reply::withData("abc"); }, 0, QByteArray("abc"),
         0x2001},
        {"an error response", [](const auto&) { return PTPResponder::Reply::withCode(0x2019); }, 0, QByteArray(),
         0x2019},
        {"a 14-byte response",
         [&](const PTPResponder::Request& r) {
             PTPResponder::Reply reply;
             // The stated length matches the real one and the id is that of the request, so the
             // two bytes after the head are the only flaw: a parameter takes four.
             reply.raw = header(14, 0x2001, r.transactionId) + QByteArray(2, '\0');
             return reply;
         },
         1011, std::nullopt, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // All rows use the same command and the same transport; each row replaces the handler, and
        // the last request has completed before the next row begins.
        camera.responder->setHandler(0x9005, r.reply);
        auto c = write(*transport, 0x9005);
        ASSERT_TRUE(spinUntil([&] { return c->done; }));
        if (r.errorCode) {
            ASSERT_TRUE(c->error);
            EXPECT_EQ(c->error->code, r.errorCode);
            EXPECT_FALSE(c->message);
            continue;
        }
        ASSERT_TRUE(c->message);
        EXPECT_EQ(c->message->responseCode(), r.responseCode);
        EXPECT_EQ(c->message->dataPhase(), r.dataPhase);
    }
}

TEST(ICCPTPTransport, EventsReachTheDelegateAndRemovalFailsTheTransport) {
    testsupport::TestEnvironment env;
    usbtest::LogLines warnings(TWLLogFlag::Warning);
    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    auto delegate = std::make_shared<usbtest::RecordingTransportDelegate>();
    transport->setDelegate(delegate, platform::DispatchQueue::main());
    // The head claims 0x0E = 14 bytes but only 13 are sent. The broken event goes first, so the
    // good one arriving alone shows that it was dropped and did not block what follows.
    camera.pipe->sendRawEvent(QByteArray::fromHex("0E0000000400024000000000AA"));
    camera.pipe->sendEvent(0x4002, {0x10000001, 7});
    ASSERT_TRUE(spinUntil([&] { return delegate->events.size() == 1; }));
    EXPECT_EQ(delegate->events[0].eventCode(), 0x4002);
    EXPECT_EQ(delegate->events[0].type(), TWLPTPMessage::typeEvent);
    EXPECT_EQ(delegate->events[0].parameters(), (QList<quint32>{0x10000001, 7}));
    EXPECT_EQ(warnings.count("ICCPTPTransport: Got event we couldn't parse: 0e000000 04000240 00000000 aa"), 1);

    // A request with the camera when it goes: it ends at once with the
    // device's error; the delegate hears 1002.
    camera.responder->setHandler(0x9003, [](const auto&) { return PTPResponder::Reply::silence(); });
    auto pending = write(*transport, 0x9003);
    ASSERT_TRUE(spinUntil([&] { return camera.responder->requests().size() == 1; }));
    camera.pipe->unplug();
    // Two separate reports of the unplugging: the pending request ends and the delegate hears of
    // the failure. Either may come first, so both are waited for.
    ASSERT_TRUE(spinUntil([&] { return pending->done && delegate->failures.size() == 1; }));
    EXPECT_EQ(delegate->failures[0].code, 1002);
    ASSERT_TRUE(pending->error);
    // The pending request keeps the device's own error, while the delegate gets the library's code
    // 1002.
    EXPECT_EQ(pending->error->domain, platform::CameraDevice::errorDomain());
    // A request written after the removal must still complete, with an error, and not wait for an
    // answer that cannot come.
    auto after = write(*transport, 0x9001);
    ASSERT_TRUE(spinUntil([&] { return after->done; }));
    EXPECT_TRUE(after->error);
}

TEST(ICCPTPTransport, ConnectionStepsAndDisconnecting) {
    testsupport::TestEnvironment env;
    // Runs the transport's connection steps one after another and returns how many completed,
    // together with the error that stopped them, if any. The callbacks refer to locals of this
    // lambda, so it waits for the end before returning.
    auto runSteps = [](ICCPTPTransport& transport) {
        std::optional<platform::Error> failure;
        int ran = 0;
        bool finished = false;
        auto steps = transport.connectionStepsForService(nullptr, {}, {});
        std::function<void(int)> next = [&](int i) {
            if (i == steps.size()) {
                finished = true;
                return;
            }
            // The index is captured by value, since the step may complete after this call of next
            // has returned.
            steps[i]([&, i](const std::optional<platform::Error>& e) {
                ++ran;
                // An error ends the run without starting the next step. The failing step has
                // already been counted.
                if (e) {
                    failure = e;
                    finished = true;
                    return;
                }
                next(i + 1);
            });
        };
        next(0);
        EXPECT_TRUE(spinUntil([&] { return finished; }));
        return std::make_pair(ran, failure);
    };

    SimulatedCamera noPTP("No PTP", platform::CameraDeviceCapability::None);
    auto refused = ICCPTPTransport::create(noPTP.device);
    const auto [ranRefused, refusal] = runSteps(*refused);
    // The first step already refuses a device that cannot take PTP commands, so the second is not
    // started.
    EXPECT_EQ(ranRefused, 1);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, 1011);

    SimulatedCamera camera;
    auto transport = ICCPTPTransport::create(camera.device);
    bool calledBack = false;
    // Nothing has been connected yet; disconnecting must still report success.
    transport->disconnectFromHost([&](const auto& e) { calledBack = !e; }, platform::DispatchQueue::main());
    EXPECT_FALSE(calledBack);  // never on the caller's stack
    ASSERT_TRUE(spinUntil([&] { return calledBack; }));

    const auto [ran, failure] = runSteps(*transport);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(failure);
    // The library's own flag and the simulated camera's state are checked apart, as each could be
    // right without the other. The same pair is checked again after the disconnect.
    EXPECT_TRUE(ICCameraDeviceExtension::isSessionOpen(camera.device));
    EXPECT_TRUE(camera.responder->sessionOpen());
    // Reset so that the wait below answers to the second disconnect and not the first.
    calledBack = false;
    transport->disconnectFromHost([&](const auto& e) { calledBack = !e; }, platform::DispatchQueue::main());
    ASSERT_TRUE(spinUntil([&] { return calledBack; }));
    EXPECT_FALSE(camera.responder->sessionOpen());
    EXPECT_FALSE(ICCameraDeviceExtension::isSessionOpen(camera.device));
}

}  // namespace
