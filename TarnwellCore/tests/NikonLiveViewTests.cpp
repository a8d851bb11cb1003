// Nikon live view: the payload layouts, the image size chosen at the start,
// and the loop against the simulator: the next image is asked for 33 ms after
// the program releases a frame, "Not LiveView" beyond 10 s ends the stream
// with 1003, and a refused request ends it with the camera's error.

#include "CoreTestPrinters.h"
#include "NikonTestSupport.h"
#include "ImageFixtures.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/TWLNikonLiveViewFrame.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;
using Reply = testsupport::PTPIPCameraSimulator::Reply;

namespace {

using namespace nikontest;

}  // namespace

// Covers both payload layouts, the refused payloads and the fields of a zoomed frame. No camera or
// simulator is involved, because initWithPayload works on the bytes alone.
TEST(NikonLiveViewFrames, LayoutsAndFields) {
    const QByteArray jpeg = fixtures::jpeg(64, 48);
    // Layout A, H = 384, 1,000 bytes: the JPEG is the 608 bytes from 392.
    QByteArray a = NikonCameraSimulator::liveViewPayload(QByteArray(608, 'j'), QSize(640, 424), 384);
    // The JPEG offset is H + 8, here 384 + 8 = 392, and 392 + 608 = 1,000. Checking the total
    // first means that a change in the payload builder fails here and is not mistaken for a parser
    // error.
    ASSERT_EQ(a.size(), 1000);
    auto frame = TWLNikonLiveViewFrame::initWithPayload(a, false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rawPixelData().size(), 608);
    // The 608 bytes are plain 'j' characters and no decodable image, so a frame has to be created
    // from the layout alone, without decoding the JPEG.
    EXPECT_EQ(frame->rawPixelData(), a.mid(392));
    EXPECT_EQ(frame->rawPixelSize(), QSizeF(640, 424));
    EXPECT_FALSE(frame->isZoomedIn());
    // Layout B: the first word is above 2048 and the header is 384 bytes.
    auto b = TWLNikonLiveViewFrame::initWithPayload(NikonCameraSimulator::liveViewPayload(jpeg, QSize(64, 48), 0), true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->rawPixelData(), jpeg);
    // Unlike layout A above, this payload carries a real JPEG, so the decoded image can be
    // compared as well as the raw bytes.
    EXPECT_EQ(b->image().size(), QSize(64, 48));
    // Cut to 300 bytes, the payload ends inside the 384-byte header, so there is no frame.
    EXPECT_FALSE(TWLNikonLiveViewFrame::initWithPayload(NikonCameraSimulator::liveViewPayload(jpeg, QSize(64, 48), 0).left(300), true));
    // H = 92 in 100 bytes: no JPEG, no frame.
    EXPECT_FALSE(TWLNikonLiveViewFrame::initWithPayload(NikonCameraSimulator::liveViewPayload({}, QSize(64, 48), 92), false));
    EXPECT_FALSE(TWLNikonLiveViewFrame::initWithPayload(QByteArray(79, '\0'), false));

    auto zoomed = std::static_pointer_cast<TWLNikonLiveViewFrame>(TWLNikonLiveViewFrame::initWithPayload(
        NikonCameraSimulator::liveViewPayload(jpeg, QSize(64, 48), 384, QSize(6000, 4000), QRect(2000, 1000, 1000, 666), 1,
                                              59999, true),
        false));
    ASSERT_TRUE(zoomed);
    EXPECT_TRUE(zoomed->isZoomedIn());
    // The aspect frame takes its size from the visible 1000x666 region and not from the 6000x4000
    // sensor area it lies in.
    EXPECT_EQ(zoomed->imageFrameInAspect().size(), QSizeF(1000, 666));
    // The payload holds 59999 and the field reads 59.0: thousandths become whole seconds and the
    // rest is dropped, where rounding would give 60.
    EXPECT_EQ(zoomed->movieRecordingTimeRemaining, 59.0);
    EXPECT_TRUE(zoomed->movieIsRecording);
    EXPECT_EQ(zoomed->orientation(), TWLUniversalOrientation::PortraitRotatedLeft);
    EXPECT_TRUE(zoomed->afAreas().first()->focused());
    // Both 0 and 4 give Landscape, while the value 1 in the payload above gave
    // PortraitRotatedLeft.
    for (quint8 r : {0, 4}) EXPECT_EQ(TWLNikonLiveViewFrame::universalOrientationFromNikonOrientation(r), TWLUniversalOrientation::Landscape);
}

TEST(NikonLiveViewFrames, ImageSizeChoice) {
    // Without the flag the largest listed size wins wherever it stands in the list. With the flag
    // the answer is one step lower: 2 from {1, 2, 3} and 1 from {1, 2}.
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({3, 1, 2}, false), 3u);
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({1, 2, 3}, true), 2u);
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({1, 2}, false), 2u);
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({1, 2}, true), 1u);
    // An empty list must still give a usable size: 2 without the flag and 1 with it, the same
    // answers as for {1, 2}.
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({}, false), 2u);
    EXPECT_EQ(TWLNikonCamera::liveViewImageSize({}, true), 1u);
}

TEST(NikonLiveView, TheNextImageIsAskedFor33MillisecondsAfterTheFrameIsReleased) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.149", NikonCameraSimulator::Profile::z6());
    const QByteArray payload = NikonCameraSimulator::liveViewPayload(fixtures::jpeg(64, 48), QSize(64, 48));
    // The override is in place before the stream starts, so the very first image request already
    // gets this payload.
    sim.overrideOperation(0x9203, [payload](const auto&) { return Reply::withData(payload); });
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto stream = startLiveView(camera);
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream->frames.size() == 1; }, 10000));
    EXPECT_TRUE(camera->liveViewStreamActive());
    EXPECT_EQ(sim.property(0xD1AC)->current, 3);  // the largest size
    EXPECT_EQ(sim.requestCount(0x9203), 1);
    // Held frame: no request however long.
    platform::Clock::shared().advance(std::chrono::milliseconds(500));
    // Draining the main queue and settling the simulator come before the count is read, so that a
    // request made due by the clock step would show up in it.
    ASSERT_TRUE(transporttest::drainMainQueue());
    sim.settle();
    EXPECT_EQ(sim.requestCount(0x9203), 1);
    // This calls the ready block that startLiveView stored with the frame. The queue is drained
    // before the clock moves, so that the pause is counted from the present time; otherwise the 32
    // ms could pass before the pause has begun.
    stream->releases.first()();
    ASSERT_TRUE(transporttest::drainMainQueue());
    platform::Clock::shared().advance(std::chrono::milliseconds(32));
    ASSERT_TRUE(transporttest::drainMainQueue());
    sim.settle();
    EXPECT_EQ(sim.requestCount(0x9203), 1);
    // 32 + 1 = 33 ms since the release, which is the first moment the second request may go out.
    platform::Clock::shared().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream->frames.size() == 2; }, 10000));
    EXPECT_EQ(sim.requestCount(0x9203), 2);

    // A second start is refused and leaves the stream alone.
    std::optional<TWLCameraLiveViewTerminationReason> refused;
    camera->beginLiveViewStreamWithDelivery(nullptr, nullptr, [&](auto reason, const auto&) { refused = reason; });
    // Nothing is spun or drained between the call and this check, so the refusal has to reach the
    // callback before beginLiveViewStreamWithDelivery returns.
    EXPECT_EQ(refused, TWLCameraLiveViewTerminationReason::AlreadyStreaming);
    EXPECT_TRUE(camera->liveViewStreamActive());

    auto ended = std::make_shared<bool>(false);
    camera->endLiveViewStream([ended](const auto&) { *ended = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return *ended; }, 10000));
    // Ending reports twice: to the completion passed to endLiveViewStream, and to the termination
    // callback given when the stream began, which sets this field.
    EXPECT_EQ(stream->ended, TWLCameraLiveViewTerminationReason::EndedNormally);
    EXPECT_EQ(sim.requestCount(0x9202), 1);
    disconnect(camera);
}

TEST(NikonLiveView, NotLiveViewBeyondTenSecondsEndsWith1003AndABadCodeCarriesItsError) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.149", NikonCameraSimulator::Profile::z6());
    sim.overrideOperation(0x9203, [](const auto&) {
        Reply r;
        r.code = 0xA00B;
        return r;
    });
    auto camera = cameraAt(sim);
    ASSERT_TRUE(connect(camera));
    auto stream = startLiveView(camera);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requestCount(0x9203) >= 1; }, 10000));
    // The clock stands still until advanceUntil moves it, so this reading marks the time of the
    // first refused request even though it is taken afterwards.
    const auto first = platform::Clock::shared().now();
    // With 50 ms steps the limit takes more than 200 steps to pass. Each step spins the loop, so
    // answers and retries can keep up with the clock.
    ASSERT_TRUE(advanceUntil([&] { return stream->ended.has_value(); }, 50));
    EXPECT_GT(platform::Clock::shared().now() - first, std::chrono::seconds(10));
    EXPECT_EQ(stream->ended, TWLCameraLiveViewTerminationReason::Failed);
    ASSERT_TRUE(stream->error);
    EXPECT_EQ(stream->error->code, rawValue(TWLErrorCode::DeviceBusy));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requestCount(0x9202) == 1; }, 10000));
    EXPECT_FALSE(camera->liveViewStreamActive());

    // A refused request: the stream ends with the camera's error, not with none.
    sim.overrideOperation(0x9203, [](const auto&) {
        Reply r;
        r.code = 0x2005;
        return r;
    });
    auto refused = startLiveView(camera);
    ASSERT_TRUE(advanceUntil([&] { return refused->ended.has_value(); }));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(*refused->error, TWLError::errorWithCameraResponseCode(0x2005, TWLErrorCameraDomain::Nikon));
    disconnect(camera);
}
