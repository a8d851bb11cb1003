// The Sony PTP/IP service, transport and device against the Sony PTP/IP
// simulator: identity from the two descriptions, the pairing prompt, the
// Init Command answers, the handshake and the synthetic property events.

#include "SonyPTPTestSupport.h"
#include "UsbTestSupport.h"

#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "testsupport/ptpip/PTPIPBytes.h"

using namespace sonyptptest;

namespace {

// Empty means success. A timeout also returns empty, but the expectation inside has by then failed
// the test. The separate flag is needed because a missing error alone cannot tell "finished" from
// "not yet called".
std::optional<platform::Error> resolve(const std::shared_ptr<SonyPTPService>& service) {
    bool done = false;
    std::optional<platform::Error> error;
    service->resolveMetadata([&](const auto&, const auto& e) { done = true, error = e; }, platform::DispatchQueue::main());
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    return error;
}

}  // namespace

TEST_F(SonyPTPTest, ServiceFromTheSSDPAnswerAndItsDescriptions) {
    auto profile = Simulator::a7sIII();
    profile.sshSupport = true;
    ASSERT_NO_FATAL_FAILURE(start(profile));
    EXPECT_EQ(service->port(), 15740);
    EXPECT_EQ(service->ipv4Address(), service->hostName());
    EXPECT_EQ(service->hostName(), simulator->address());
    // Before resolving, the text has a placeholder where the maker will later appear, yet the
    // address and port are already known from the SSDP answer.
    EXPECT_TRUE(service->description().endsWith(": [unresolved] at " + simulator->address() + ":15740"));

    ASSERT_FALSE(resolve(service));
    EXPECT_TRUE(service->metadataHasBeenResolved());
    EXPECT_EQ(service->manufacturer(), "Sony Corporation");
    EXPECT_EQ(service->rawModel(), "ILCE-7SM3");
    EXPECT_EQ(service->model(), QString::fromUtf8("\u03B17S III"));
    // The "uuid:" prefix is cut from the identifier, and what remains serves as the serial number
    // too.
    EXPECT_FALSE(service->cameraId().contains("uuid:"));
    EXPECT_EQ(service->serialNumber(), service->cameraId());
    EXPECT_EQ(service->version(), "2.00");
    EXPECT_TRUE(service->sshRequired());  // "Enable" in any case
    EXPECT_FALSE(service->liveViewUrl());
    EXPECT_TRUE(service->description().contains("Sony Corporation"));

    // Resolved once: later calls touch nothing.
    simulator->setDeviceDescription("not xml");
    EXPECT_FALSE(resolve(service));

    // The twin has another client name and has not been resolved, so equality rests on neither of
    // these.
    auto twin = SonyPTPService::create(simulator->ssdpService(), "other");
    EXPECT_TRUE(service->isEqual(*twin));
    // Discovery makes the same service through the filter and the registered maker.
    SonyPTPSSDPFilter filter;
    ASSERT_TRUE(filter.serviceMatchesFilter(*simulator->ssdpService()));
    auto found = std::dynamic_pointer_cast<SonyPTPService>(filter.createServiceFromSSDPService(simulator->ssdpService(), "kiosk"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isEqual(*service));
    EXPECT_EQ(found->clientName(), "kiosk");
}

TEST_F(SonyPTPTest, DescriptionsThatFail) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Row {
        const char* device;
        const char* imaging;
        int code;
    };
    const QByteArray noDigitalImaging =
        "<root><device><manufacturer>Sony</manufacturer><UDN>uuid:x</UDN><serviceList><service>"
        "<SCPDURL>/a.xml</SCPDURL><serviceId>urn:schemas-sony-com:serviceId:ScalarWebAPI</serviceId></service>"
        "</serviceList></device></root>";
    const QByteArray noFirmware = "<root><X_DigitalImagingDeviceInfo><X_DeviceInfo><X_ModelName>ILCE-7M4</X_ModelName>"
                                  "</X_DeviceInfo></X_DigitalImagingDeviceInfo></root>";
    // The rows keep bare pointers into the two byte arrays above, which must therefore outlive the
    // loop. Well-formed XML that lacks a needed element gives 1011, while text that is not XML
    // gives 1.
    for (const auto& [device, imaging, code] :
         {Row{noDigitalImaging.constData(), "", 1011}, Row{"", noFirmware.constData(), 1011},
          Row{"<root/>", "", 1011}, Row{"<<<", "", 1}}) {
        SCOPED_TRACE(device);
        // Each row needs its own service, because a service that has resolved once does not read
        // its descriptions again.
        auto fresh = SonyPTPService::create(simulator->ssdpService(), clientName);
        simulator->setDeviceDescription(device);
        simulator->setDigitalImagingDescription(imaging);
        const auto error = resolve(fresh);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, code);
        // A failure leaves the service unresolved instead of half filled in.
        EXPECT_FALSE(fresh->metadataHasBeenResolved());
    }
}

TEST_F(SonyPTPTest, ParsesLiveViewAddressAndSSHFlag) {
    const QUrl base("http://192.0.2.1:64321/dd.xml");
    std::optional<platform::Error> error;
    // The input has prefixed element names and two entries with the DigitalImaging id, to show
    // that prefixes do not hinder the lookup and which entry wins.
    auto d = SonyPTPService::parseDeviceDescription(
        "<root xmlns:av=\"urn:x\"><device><manufacturer>Sony</manufacturer><UDN>uuid:abc</UDN>"
        "<av:X_ScalarWebAPI_DeviceInfo><av:X_ScalarWebAPI_ImagingDevice><av:X_ScalarWebAPI_LiveView_URL>"
        "http://192.0.2.1:60152/liveviewstream</av:X_ScalarWebAPI_LiveView_URL></av:X_ScalarWebAPI_ImagingDevice>"
        "</av:X_ScalarWebAPI_DeviceInfo><serviceList><service><SCPDURL>/first.xml</SCPDURL>"
        "<serviceId>urn:schemas-sony-com:serviceId:DigitalImaging</serviceId></service><service>"
        "<SCPDURL>/second.xml?x</SCPDURL><serviceId>urn:schemas-sony-com:serviceId:DigitalImaging</serviceId>"
        "</service></serviceList></device></root>",
        base, &error);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->liveViewUrl, QUrl("http://192.0.2.1:60152/liveviewstream"));
    // The last matching entry wins. Its relative path takes the scheme, host and port of the base
    // address, and the query is dropped: "/second.xml?x" ends as "/second.xml".
    EXPECT_EQ(d->digitalImagingUrl, QUrl("http://192.0.2.1:64321/second.xml"));
    // The whole word is compared without regard to case, so "ENABLE" counts and "enabled", one
    // letter longer, does not.
    for (const auto& [text, ssh] : {std::pair{"ENABLE", true}, {"enabled", false}, {"", false}}) {
        const QByteArray xml = QByteArray("<r><X_DigitalImagingDeviceInfo><X_DeviceInfo><X_ModelName>m</X_ModelName>"
                                          "<X_FirmwareVersion>1</X_FirmwareVersion></X_DeviceInfo><X_ConnectionInfo>"
                                          "<X_SSH_Support>") + text + "</X_SSH_Support></X_ConnectionInfo></X_DigitalImagingDeviceInfo></r>";
        const auto imaging = SonyPTPService::parseDigitalImagingDescription(xml, &error);
        ASSERT_TRUE(imaging);
        EXPECT_EQ(imaging->sshRequired, ssh) << text;
    }
}

TEST_F(SonyPTPTest, ConnectsThroughTheHandshake) {
    clientName = QStringLiteral("A kiosk name of thirty chars");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(connect(), 0);
    // The name has 28 characters and the camera is sent the first 25, so it ends in "thirty ch".
    EXPECT_EQ(simulator->hostName(), clientName.left(25));
    EXPECT_EQ(simulator->connectPhases(), (QList<quint32>{1, 2, 3}));
    EXPECT_EQ(device->protocolVersion(), SonyConnectionVersion::rcp3);
    ASSERT_TRUE(device->deviceInfo());
    EXPECT_TRUE(device->deviceInfo()->supportedPropertyCodes().contains(0xD2C1));
    EXPECT_TRUE(device->deviceInfo()->supportedPropertyCodes().contains(0xD21E));
    ASSERT_FALSE(simulator->writes().isEmpty());
    EXPECT_EQ(simulator->writes().first(), (std::pair<quint16, QVariant>{0xD25A, QVariant::fromValue(qint8(1))}));
    EXPECT_EQ(transport->sessionId(), 1u);
    EXPECT_EQ(transport->deviceHostName(), "ILCE-7SM3");
    EXPECT_EQ(transport->deviceUid(), "01020304-0506-0708-090A-0B0C0D0E0F10");
    // The 8 bytes before the identifier are the packet's length and type. The last four bytes are
    // the protocol version in little-endian order, 0x00010000, which is 1.0.
    EXPECT_EQ(simulator->initCommandRequest().mid(8, 16), SonyPTPIPTransport::sonyConnectionUUID());
    EXPECT_EQ(simulator->initCommandRequest().right(4), QByteArray::fromHex("00000100"));

    // An answer within 0.5 s never prompts.
    advance(1.0);
    drainMain();
    drainMain();
    EXPECT_TRUE(contexts.isEmpty());

    // One synthetic 0xC203 per 4 s poll: time moves in quarter seconds, and
    // each step lets the camera queue and main finish what the step started
    // (the poll, its event, the next poll's timer) before the clock moves on.
    auto settle = [&] {
        for (int round = 0; round < 4; ++round) {
            device->cameraDispatchQueue()->sync([] {});
            drainMain();
        }
    };
    // Returns how many quarter-second steps it took to reach the count, or 0 after 40 steps, which
    // is 10 s. At least one step is made even if the count is already reached.
    auto stepsUntil = [&](int count) {
        for (int step = 1; step <= 40; ++step) {
            advance(0.25);
            settle();
            if (events->count(0xC203) >= count) return step;
        }
        return 0;
    };
    // The camera's own 0xC203 for the connection's write comes over the event
    // channel; it must be in before the polls are counted.
    ASSERT_TRUE(testsupport::spinUntil([&] { return events->count(0xC203) >= 1; }));
    const int before = events->count(0xC203);
    // This first poll only lines the count up with the timer, since part of its interval had
    // already passed. The gap measured next is a full one.
    ASSERT_GT(stepsUntil(before + 1), 0);
    const int gap = stepsUntil(before + 2);
    // 16 steps of 0.25 s make 4 s, and the upper bound of 24 steps allows 6 s.
    EXPECT_GE(gap, 16);  // 4 s
    EXPECT_LE(gap, 24);  // the next timer is set a moment after the event
    EXPECT_EQ(events->count(0xC203), before + 2);
}

TEST_F(SonyPTPTest, LateAnswerPromptsOnceAndResolvesOnce) {
    ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(), Simulator::InitAnswer::onRequest));
    beginConnect();
    // The request must be out before time moves, so that the 0.6 s below counts as the camera
    // being slow to answer.
    ASSERT_TRUE(waitForInitRequest());
    advance(0.6);
    ASSERT_TRUE(testsupport::spinUntil([&] { return contexts.size() == 1; }));
    EXPECT_EQ(int(contexts.first()->type()), 0);
    EXPECT_FALSE(contexts.first()->previousSubmissionRejected());
    simulator->answerInitCommand();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !outcomes.isEmpty(); }, 15000));
    EXPECT_EQ(outcomes, QList<int>{0});
    drainMain();
    // The late answer settles the prompt by itself: nothing was submitted through the context, and
    // still there is exactly one resolution.
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(contexts.size(), 1);
}

TEST_F(SonyPTPTest, InitFailWithAndWithoutPrompt) {
    // Lives outside the loop, so it gathers the errors of both rounds for the check at the end.
    usbtest::LogLines errors(TWLLogFlag::Error);
    for (bool prompted : {true, false}) {
        SCOPED_TRACE(prompted);
        ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(), Simulator::InitAnswer::onRequest));
        device.reset();
        outcomes.clear();
        beginConnect();
        ASSERT_TRUE(waitForInitRequest());
        if (prompted) {
            advance(0.6);
            ASSERT_TRUE(testsupport::spinUntil([&] { return contexts.size() == 1; }));
        }
        simulator->refuseInitCommand();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !outcomes.isEmpty(); }, 15000));
        // The same refusal is reported differently: once the prompt has been shown it gives 1004,
        // the code that cancelling also gives, and without a prompt it gives 1018.
        EXPECT_EQ(outcomes, QList<int>{prompted ? 1004 : 1018});
        // The device goes first, then the transport and the simulator, so the next round starts
        // with none of them. The contexts are emptied because that round waits for a count of
        // exactly 1.
        device.reset();
        transport.reset();
        simulator.reset();
        contexts.clear();
    }
    // Two equal lines, one for each round: the log does not depend on whether the prompt was
    // shown.
    EXPECT_EQ(errors.lines(), QStringList(2, "SonyPTPIPTransport: Camera denied connection"));
}

TEST_F(SonyPTPTest, CancellingThePromptEndsWithOneCancellation) {
    ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(), Simulator::InitAnswer::onRequest));
    beginConnect();
    ASSERT_TRUE(waitForInitRequest());
    advance(0.6);
    ASSERT_TRUE(testsupport::spinUntil([&] { return contexts.size() == 1; }));
    contexts.first()->submitCancellation();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !outcomes.isEmpty(); }, 15000));
    // A later answer from the camera changes nothing: one outcome, one resolution.
    simulator->answerInitCommand();
    // Flushes along the way the late answer would travel: the simulator, the transport's queue,
    // then main. Without this the checks could pass merely because a second outcome had not
    // arrived yet.
    simulator->settle();
    device->transport()->transportQueue()->sync([] {});
    drainMain();
    EXPECT_EQ(outcomes, QList<int>{1004});
    EXPECT_EQ(resolved, 1);
}

TEST_F(SonyPTPTest, AckWithoutNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(), Simulator::InitAnswer::onRequest));
    beginConnect();
    ASSERT_TRUE(waitForInitRequest());
    // Builds an acknowledgement that stops just before the name: a 4-byte connection number and a
    // 16-byte identifier make 20 bytes. The fixed part is complete, so the missing name is what
    // gets it refused.
    QByteArray payload;
    testsupport::ptpip::appendU32(payload, 7);
    payload += QByteArray(16, '\x01');
    ASSERT_EQ(payload.size(), 20);
    simulator->sendRaw(Simulator::Channel::Command, testsupport::ptpip::packet(testsupport::ptpip::InitCommandAck, payload));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !outcomes.isEmpty(); }, 15000));
    EXPECT_EQ(outcomes, QList<int>{1002});
}

TEST_F(SonyPTPTest, AShortAckIsRefusedAndLoggedOnceWithItsBytes) {
    usbtest::LogLines errors(TWLLogFlag::Error);
    ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(), Simulator::InitAnswer::onRequest));
    beginConnect();
    ASSERT_TRUE(waitForInitRequest());
    // Three bytes are too few even for the fixed part, and the outcome is 1018 instead of the 1002
    // for a missing name.
    simulator->sendRaw(Simulator::Channel::Command, testsupport::ptpip::packet(testsupport::ptpip::InitCommandAck, QByteArray(3, '\x01')));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !outcomes.isEmpty(); }, 15000));
    EXPECT_EQ(outcomes, QList<int>{1018});
    // The log shows the whole packet in hex: the length 8 + 3 = 11 as 0b000000, the type 2 as
    // 02000000, both little-endian, then the three payload bytes.
    EXPECT_EQ(errors.lines(), QStringList{"SonyPTPIPTransport: Session setup failed with response: 0b000000 02000000 010101"});
}

TEST_F(SonyPTPTest, SessionAlreadyOpenFailsOpenSession) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Replaces the simulator's answer to OpenSession with the response code for a session that is
    // already open. The connection treats that as a failure and does not carry on in the existing
    // session.
    simulator->setHandler(0x1002, [](const auto&) {
        Simulator::Reply r;
        r.code = 0x201E;
        return r;
    });
    EXPECT_EQ(connect(), 1011);
    // The transport still reports session 1 after the failed call.
    EXPECT_EQ(transport->sessionId(), 1u);
}

TEST_F(SonyPTPTest, HandshakeAnswers) {
    auto noRemote = Simulator::a7sIII();
    noRemote.remoteControl = false;
    ASSERT_NO_FATAL_FAILURE(start(noRemote));
    EXPECT_EQ(connect(), 1025);
    // The connection gives up before the first phase of the handshake, so the simulator has seen
    // none.
    EXPECT_TRUE(simulator->connectPhases().isEmpty());
    device.reset();
    transport.reset();
    simulator.reset();
    outcomes.clear();

    ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(250)));
    EXPECT_EQ(connect(), 0);
    // An unrecognised version is no error: the connection succeeds, the version stays empty and
    // the property codes are still read.
    EXPECT_EQ(device->protocolVersion(), std::nullopt);
    EXPECT_TRUE(device->deviceInfo()->supportedPropertyCodes().contains(0xD2C2));
}

TEST_F(SonyPTPTest, DeviceEqualityAndRemoval) {
    ASSERT_NO_FATAL_FAILURE(start());
    makeDevice();
    // The second device differs in client name and transport, and its service is a separate object
    // for the same camera. Equality must hold across all of that.
    auto other = SonyPTPDevice::create(SonyPTPService::create(simulator->ssdpService(), "x"),
                                       std::make_shared<SonyPTPIPTransport>(std::weak_ptr<TWLPTPTransportDelegate>(),
                                                                            platform::DispatchQueue::main()));
    EXPECT_TRUE(device->isEqual(*other));
    // Releasing the device is what reports the removal. It was never connected, and the equal
    // device is still alive at this point, so neither matters to the count of one.
    device.reset();
    EXPECT_EQ(removals->count, 1);
}
