// The Olympus camera's live view over loopback RTP, the camera state read
// from frames, focus, shutter, one-shot capture and the shot's transfer.

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLBatteryPowerLevel.h"
#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/tests/OlympusCameraFixture.h"
#include "testsupport/olympus/OlympusRTPSender.h"


using namespace olympustest;
using namespace olympussim;
using Id = TWLPropertyIdentifier;
using Reason = TWLCameraLiveViewTerminationReason;

namespace {

// The camera state records of one frame.
QList<QByteArray> records(bool writing, uint16_t battery = 51, uint32_t shots = 1234) {
    // Records 3 and 7 carry what the tests vary most: bit 0x20 of record 3 is set while the card
    // is being written, and the battery number is the second 16-bit half of record 7, after a zero
    // half. Record 5 is the whole shots counter in 32 bits.
    return {rtpRecord(3, be32(writing ? 0x20 : 0)), rtpRecord(5, be32(shots)), rtpRecord(7, be16(0) + be16(battery)),
            rtpRecord(18, be16(0) + be16(12) + be16(25) + be16(40) + be32(0))};
}

// Live view from the simulator's camera address to the camera's streamer.
struct LiveView {
    // Only a reference to the fixture is kept, and the callbacks given to the camera capture this
    // object. It has to be declared after its Fixture and stay in place until the stream has
    // ended.
    explicit LiveView(Fixture& f) : f(f), sender(f.simulator.host()) {}
    void begin(const QVariantMap& options = {}) {
        // Each frame is stored and answered with ready() at once, so the tests never hold back the
        // next delivery. The null argument names no queue for the callbacks.
        f.camera->beginLiveViewStreamWithDelivery(
            [this](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                frames.append(frame);
                ready();
            },
            nullptr, options, [this](Reason reason, const std::optional<platform::Error>& error) {
                // Every call is appended rather than overwriting the last one, so the length of
                // the list proves that the handler ran exactly once. A normal ending is stored
                // with no code.
                endings.append({reason, error ? std::optional(error->code) : std::nullopt});
            });
    }
    bool active() { return testsupport::spinUntil([&] { return f.camera->liveViewStreamActive(); }, 15000); }
    // Sends a frame; the one before it is handed on, and its state applied.
    bool send(const QList<QByteArray>& frameRecords, int expectedFrames) {
        // The streamer and its port are looked up again for each frame. Without a streamer nothing
        // is sent and the result is false, which keeps a stopped stream apart from a frame that
        // merely arrives late.
        const auto streamer = f.camera->liveViewStreamer();
        if (!streamer || !sender.sendAll(rtpFrame(image, ++timestamp, sequence, frameRecords), streamer->port())) return false;
        // Sequence numbers move on by ten per frame, 1, 11, 21, and the timestamp by one, so each
        // frame is newer than the one before it.
        sequence += 10;
        // A frame is handed on only when its successor arrives, so expectedFrames is one less than
        // the number sent so far. The first send passes 0 and does not wait, the second passes 1.
        // Draining the main queue afterwards lets work queued there finish before the caller
        // checks the camera's state.
        const bool delivered = testsupport::spinUntil([&] { return frames.size() >= expectedFrames; }, 15000);
        testsupport::drainMainQueue();
        return delivered;
    }
    Fixture& f;
    OlympusRTPSender sender;
    QByteArray image = jpeg(32, 24);
    uint32_t timestamp = 1000;
    uint16_t sequence = 1;
    QList<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    QList<std::pair<Reason, std::optional<int>>> endings;
};

std::vector<std::string> since(const Fixture& f, size_t before) {
    // The caller takes the count from simulator.requests() before acting, and it is used here as
    // an index into requests(). It must not exceed the present length.
    const auto all = f.requests();
    return {all.begin() + long(before), all.end()};
}

}  // namespace

// Six frames are sent in all, and every expectation about state lags one frame behind the sending.
// The shot passes through waiting states 1, 2 and 0, driven by the writing bit in those frames.
TEST(OlympusShooting, LiveViewCarriesTheCameraStateAndAShotBecomesATransferAfterTheCardWrites) {
    Fixture f("127.0.0.232");
    ASSERT_EQ(f.connect().error, std::nullopt);
    LiveView live(f);
    live.begin();
    ASSERT_TRUE(live.active());
    // The port in the start request has to be the streamer's own, because send() aims its packets
    // at that same port.
    EXPECT_EQ(f.requests().back(), "exec_takemisc.cgi?com=startliveview&port=" + std::to_string(f.camera->liveViewStreamer()->port()));
    // A second start is refused at once; the first goes on.
    std::optional<Reason> second;
    // The refusal is checked with no wait in between, so the handler must run inside the call
    // itself.
    f.camera->beginLiveViewStreamWithDelivery([](const auto&, auto) {}, nullptr, [&](Reason r, const auto&) { second = r; });
    EXPECT_EQ(second, Reason::AlreadyStreaming);
    EXPECT_TRUE(f.camera->liveViewStreamActive());
    EXPECT_TRUE(f.camera->supportsTouchAF());

    std::vector<QString> handed;
    // A null handler must be accepted without disturbing the real one added next, which later has
    // to receive exactly one request.
    f.camera->addCameraInitiatedTransferHandler(nullptr);
    f.camera->addCameraInitiatedTransferHandler([&](const auto& request) { handed.push_back(request ? "transfer" : "none"); });
    int knownAnnouncements = 0;
    auto token = f.camera->observe(TWLCamera::KnownPropertyIdentifiersKey, [&](const auto&) { ++knownAnnouncements; });

    // Nothing can be delivered yet, as frame 1 is still waiting for its successor. The next send
    // hands it on and applies its state, while frame 2 waits in turn.
    ASSERT_TRUE(live.send(records(false, 50), 0));
    // Three identifiers become known through this one frame, yet they are announced together, so
    // the counter below reaches 1 and not 3.
    ASSERT_TRUE(live.send(records(false, 50), 1));
    // The first frame adds focus mode, shots and lens, and learns the battery.
    EXPECT_EQ(knownAnnouncements, 1);
    for (const auto id : {Id(7), Id(14), Id(15)}) EXPECT_TRUE(f.camera->knownProperties().contains(id)) << rawValue(id);
    EXPECT_EQ(f.camera->valueForProperty(Id(14)).toULongLong(), 1234u);
    EXPECT_EQ(f.camera->valueForProperty(Id(15)).toULongLong(), 1u);
    EXPECT_EQ(f.camera->valueForProperty(Id(4)).toULongLong(), rawValue(TWLBatteryPowerLevel::Empty));
    EXPECT_EQ(f.camera->localizedDisplayValueForProperty(Id(4)), "Empty");
    // The same values again tell no one.
    int shotsTold = 0;
    // The observer is added after 1234 has been applied, so it counts later changes only. The next
    // send applies frame 2, which repeats 1234.
    f.camera->observeChangesToProperty(Id(14), [&](Id, const QVariant&, const QString&) { ++shotsTold; });
    ASSERT_TRUE(live.send(records(false, 50), 2));
    EXPECT_EQ(shotsTold, 0);
    EXPECT_EQ(knownAnnouncements, 1);

    // A one-shot with focus in "rec": touch focus at the frame's centre, take, stop.
    const size_t before = f.simulator.requests().size();
    // The expected point 0500x0350 is the middle of a touch frame "0100-0050_0800x0600": 100 + 800
    // / 2 = 500 and 50 + 600 / 2 = 350. The focus request must come first, and no flag may stay
    // engaged once the one-shot is done.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, done); }), std::nullopt);
    EXPECT_EQ(since(f, before), (std::vector<std::string>{"exec_takemotion.cgi?com=assignafframe&point=0500x0350",
                                                          "exec_takemotion.cgi?com=starttake", "exec_takemotion.cgi?com=stoptake"}));
    // State 1 means that the picture was taken but no writing frame has been applied yet.
    EXPECT_EQ(f.camera->waitingForShotPreviewState(), 1u);
    EXPECT_FALSE(f.camera->autoFocusEngaged());
    EXPECT_FALSE(f.camera->shutterEngaged());
    // The card writes, then stops: one transfer of the recorded view.
    ASSERT_TRUE(live.send(records(true, 50, 1233), 3));
    EXPECT_EQ(f.camera->waitingForShotPreviewState(), 1u);  // the writing frame is handed on by the next
    ASSERT_TRUE(live.send(records(false, 50, 1233), 4));
    EXPECT_EQ(f.camera->waitingForShotPreviewState(), 2u);
    EXPECT_TRUE(handed.empty());
    ASSERT_TRUE(live.send(records(false, 50, 1233), 5));
    EXPECT_EQ(handed, (std::vector<QString>{"transfer"}));
    EXPECT_EQ(f.camera->waitingForShotPreviewState(), 0u);
    ASSERT_TRUE(f.camera->lastInitiatedTransfer());
    EXPECT_TRUE(f.camera->lastInitiatedTransfer()->isValid());
    // Frames 4 and 5 both carry 1233, but only the step from 1234 to 1233 is a change, so the
    // observer hears of it once.
    EXPECT_EQ(shotsTold, 1);

    // Ending: "stopliveview", reason 0 once; a callback without a queue runs on the main queue.
    bool ended = false;
    // The flag is set only if there was no error and the block runs on the main queue, so one wait
    // checks both.
    f.camera->endLiveViewStream([&](const auto& error) { ended = !error && platform::DispatchQueue::main()->isCurrent(); }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended; }, 15000));
    EXPECT_EQ(f.requests().back(), "exec_takemisc.cgi?com=stopliveview");
    EXPECT_FALSE(f.camera->liveViewStreamActive());
    ASSERT_EQ(live.endings.size(), 1);
    EXPECT_EQ(live.endings[0], (std::pair<Reason, std::optional<int>>{Reason::EndedNormally, std::nullopt}));
}

TEST(OlympusShooting, TouchFocusIsClampedIntoTheTouchFrame) {
    Fixture f("127.0.0.233");
    ASSERT_EQ(f.connect().error, std::nullopt);
    // Without live view there is no touch focus.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->touchAFAtPoint({10, 10}, done); }), code(TWLErrorCode::NotAvailable));
    LiveView live(f);
    live.begin();
    ASSERT_TRUE(live.active());
    // One coordinate is too low and the other too high, so two opposite edges are tried: -50 is
    // raised to the left edge 100, and 9999 is lowered to the bottom edge 650.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->touchAFAtPoint({-50, 9999}, done); }), std::nullopt);
    EXPECT_EQ(f.requests().back(), "exec_takemotion.cgi?com=assignafframe&point=0100x0650");
    // The point kept is the clamped one, not the one passed in, which is why engaging focus later
    // can send it unchanged.
    EXPECT_EQ(f.camera->lastTouchAfPoint(), QPointF(100, 650));
    // Engaging focus later uses the last touch point.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->engageAutoFocus(done); }), std::nullopt);
    EXPECT_EQ(f.requests().back(), "exec_takemotion.cgi?com=assignafframe&point=0100x0650");
    EXPECT_TRUE(f.camera->autoFocusEngaged());
    // In this mode disengaging focus only clears the flag, so the request count must stay the
    // same. In "shutter" mode the same call does send a release.
    const size_t before = f.simulator.requests().size();
    EXPECT_EQ(f.wait([&](auto done) { f.camera->disengageAutoFocus(done); }), std::nullopt);
    EXPECT_FALSE(f.camera->autoFocusEngaged());
    EXPECT_EQ(f.simulator.requests().size(), before);
    // A lost camera ends live view with reason 2 and 1002.
    f.simulator.script("get_caminfo.cgi", answer(404));
    platform::NotificationCenter::defaultCenter().post(WiFiReachability::reachabilityChangedNotificationName());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !live.endings.isEmpty(); }, 15000));
    EXPECT_EQ(live.endings, (QList<std::pair<Reason, std::optional<int>>>{{Reason::Failed, code(TWLErrorCode::NotConnected)}}));
    EXPECT_FALSE(f.camera->liveViewStreamActive());
}

TEST(OlympusShooting, TouchFrameValues) {
    // The origin and the size are parted by "_", the origin's numbers by "-" and the size's by
    // "x". A missing or surplus separator gives an empty rectangle. The numbers themselves are
    // read leniently: in "a-7b_12x" the "a" counts as 0, "7b" as 7 and the absent height as 0.
    const std::pair<const char*, QRectF> cases[] = {
        {"0100-0050_0800x0600", QRectF(100, 50, 800, 600)},
        {"0000-0000_0640x0480", QRectF(0, 0, 640, 480)},
        {"0100-0050x0800x0600", QRectF()},
        {"0100-0050_0800x0600x0400", QRectF()},
        {"0100_0050_0800x0600", QRectF()},
        {"a-7b_12x", QRectF(0, 7, 12, 0)},
        {"", QRectF()},
    };
    for (const auto& [text, rect] : cases) EXPECT_EQ(TWLOlympusCamera::rectFromActiveFrameValue(text), rect) << text;
}

TEST(OlympusShooting, OneShotsInShutterModeAndInRecWithoutLiveView) {
    Fixture f("127.0.0.234");
    ASSERT_EQ(f.connect().error, std::nullopt);
    // In "rec" without live view: focusing is not available, before any request.
    size_t before = f.simulator.requests().size();
    // Focusing in "rec" goes through touch focus, which needs live view. The refusal has to come
    // before "starttake", or a picture would be taken in spite of the error.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, done); }),
              code(TWLErrorCode::NotAvailable));
    EXPECT_EQ(f.simulator.requests().size(), before);
    // Without focus it takes the picture; no transfer follows without live view.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, done); }), std::nullopt);
    EXPECT_EQ(since(f, before), (std::vector<std::string>{"exec_takemotion.cgi?com=starttake", "exec_takemotion.cgi?com=stoptake"}));
    // The state stays at 1 because no frames arrive that could report the card's writing.
    EXPECT_EQ(f.camera->waitingForShotPreviewState(), 1u);

    EXPECT_EQ(f.wait([&](auto done) { f.camera->setMode("shutter", done); }), std::nullopt);
    EXPECT_EQ(f.camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
    // The count is taken again after the mode change, so the requests of the switch itself do not
    // appear in the comparison.
    before = f.simulator.requests().size();
    EXPECT_EQ(f.wait([&](auto done) { f.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, done); }), std::nullopt);
    EXPECT_EQ(since(f, before), (std::vector<std::string>{"exec_shutter.cgi?com=1st2ndpush", "exec_shutter.cgi?com=2nd1strelease"}));
    // A failing press sends nothing more.
    f.simulator.scriptNext("exec_shutter.cgi", answer(520));
    before = f.simulator.requests().size();
    // Asking for focus makes no difference to the request here: the combined press is still sent
    // alone. When it fails, the matching "2nd1strelease" must not follow.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, done); }),
              code(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(since(f, before), (std::vector<std::string>{"exec_shutter.cgi?com=1st2ndpush"}));
    // Half and full presses.
    before = f.simulator.requests().size();
    // The four steps nest: focus is engaged first and released last, with the full press and its
    // release in between. Each call sends exactly one request.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->engageAutoFocus(done); }), std::nullopt);
    EXPECT_TRUE(f.camera->autoFocusEngaged());
    EXPECT_EQ(f.wait([&](auto done) { f.camera->engageShutter(done); }), std::nullopt);
    EXPECT_TRUE(f.camera->shutterEngaged());
    EXPECT_EQ(f.wait([&](auto done) { f.camera->disengageShutter(done); }), std::nullopt);
    EXPECT_EQ(f.wait([&](auto done) { f.camera->disengageAutoFocus(done); }), std::nullopt);
    EXPECT_EQ(since(f, before), (std::vector<std::string>{"exec_shutter.cgi?com=1stpush", "exec_shutter.cgi?com=2ndpush",
                                                          "exec_shutter.cgi?com=2ndrelease", "exec_shutter.cgi?com=1strelease"}));
    EXPECT_FALSE(f.camera->autoFocusEngaged());
    EXPECT_FALSE(f.camera->shutterEngaged());
    // Not offered at all.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->startVideoRecording(done); }), code(TWLErrorCode::NotAvailable));
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setLiveViewZoomCenterPoint({}, done); }), code(TWLErrorCode::NotAvailable));
}

TEST(OlympusShooting, AFailedStartEndsItsHandlerOnce) {
    Fixture f("127.0.0.235");
    ASSERT_EQ(f.connect().error, std::nullopt);
    // Starting from "play" forces live view to switch the mode first. The 503 is scripted only
    // once this change is done, so it meets the switch made by the start of live view.
    EXPECT_EQ(f.wait([&](auto done) { f.camera->setMode("play", done); }), std::nullopt);
    f.simulator.scriptNext("switch_cammode.cgi", answer(503));
    LiveView live(f);
    live.begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !live.endings.isEmpty(); }, 15000));
    EXPECT_EQ(live.endings, (QList<std::pair<Reason, std::optional<int>>>{{Reason::Failed, code(TWLErrorCode::GenericProtocolFailure)}}));
    EXPECT_FALSE(f.camera->liveViewStreamActive());
    // A later reset does not call it again.
    bool disconnected = false;
    // Disconnecting resets the camera, and draining the main queue gives a second ending time to
    // arrive before the count is checked.
    f.camera->disconnect([&](const auto&) { disconnected = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected; }, 15000));
    testsupport::drainMainQueue();
    EXPECT_EQ(live.endings.size(), 1);
}
