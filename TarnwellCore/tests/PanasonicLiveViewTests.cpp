// Live-view datagrams made by the packet builder become frames with AF
// rectangles and the exposure state; the streamer receives them over UDP from
// the camera's address 127.0.0.187 only.

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewAFRect.h"
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewStreamer.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace TarnwellCore;
using panasonicsim::LiveViewPacket;
using panasonicsim::makeLiveViewPacket;

namespace {

// Built on the first call and then shared, so that a frame's payload can be compared with the very
// bytes that went into the packet.
const QByteArray& jpeg() {
    static const QByteArray bytes = panasonicsim::makeJPEG(64, 48);
    return bytes;
}

// The rectangles are in the units of a frame 1000 wide and 1000 high, not in pixels of the 64 by
// 48 picture. Passing {} gives a packet without AF rectangles.
LiveViewPacket packetWith(QList<QRect> rects = {QRect(100, 200, 300, 100), QRect(600, 600, 50, 50)}) {
    LiveViewPacket p;
    p.jpeg = jpeg();
    p.afRects = std::move(rects);
    return p;
}

// Goes through the raw bytes, as a datagram would, and lets the exceptions of create() pass to the
// caller. With decode off the frame has no image but keeps its JPEG data.
std::shared_ptr<PanasonicLiveViewFrame> frameOf(const LiveViewPacket& p, bool decode = true) {
    return PanasonicLiveViewFrame::create(makeLiveViewPacket(p), decode);
}

}  // namespace

TEST(PanasonicLiveView, ShortOrMismatchedPacketsFailWithTheirMessages) {
    struct Case {
        QByteArray packet;
        const char* message;
    };
    // Byte 1 belongs to the declared length. With 41 in a packet of 40 bytes the lengths disagree;
    // with 32 in a packet of 32 bytes that check passes and the next one finds no room for a JPEG.
    QByteArray declares41(40, '\0');
    declares41[1] = 41;
    QByteArray noJPEG(32, '\0');
    noJPEG[1] = 32;
    const Case cases[] = {
        {QByteArray(31, '\0'), "Not even 32 bytes! :(\n"},
        {declares41, "Packet length doesn't match header declared length\n"},
        {noJPEG, "Packet length doesn't allow JPEG payload!\n"},
    };
    for (const Case& c : cases) {
        // The message goes to standard output and not into the exception that is checked here. The
        // capture must be ended in each round before the next begins, which holds because
        // EXPECT_THROW does not leave the loop when it fails.
        testing::internal::CaptureStdout();
        EXPECT_THROW(PanasonicLiveViewFrame::create(c.packet, true), PanasonicLiveViewFrameError);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    // AF records that run past the extended header fail with the reader's error.
    LiveViewPacket p = packetWith();
    QByteArray header = panasonicsim::makeExtendedHeader(p);
    // Setting extendedHeader replaces the header that the builder would make. The cut falls within
    // the AF records, and the error is the reader's own type, so code that calls create() has to
    // expect two kinds of exception.
    p.extendedHeader = header.left(40);
    EXPECT_THROW(frameOf(p), DataReader::DataReaderError);
}

TEST(PanasonicLiveView, AFRectanglesAndExposureStateComeFromTheHeader) {
    const auto frame = frameOf(packetWith());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rawPixelData(), jpeg());
    EXPECT_EQ(frame->rawPixelSize(), QSizeF(64, 48));
    EXPECT_FALSE(frame->image().isNull());
    // The aspect comes from the header and not from the picture, so the AF rectangles can be
    // checked below in the same numbers the packet was given.
    EXPECT_EQ(frame->aspect(), QSizeF(1000, 1000));
    EXPECT_EQ(frame->imageFrameInAspect(), QRectF(0, 0, 1000, 1000));
    const auto areas = frame->afAreas();
    ASSERT_EQ(areas.size(), 2);
    EXPECT_EQ(areas[0]->rect(), QRectF(100, 200, 300, 100));
    EXPECT_EQ(areas[1]->rect(), QRectF(600, 600, 50, 50));
    EXPECT_TRUE(areas[0]->active());
    EXPECT_FALSE(areas[0]->focused());
    EXPECT_EQ(std::static_pointer_cast<PanasonicLiveViewAFRect>(areas[0])->description(),
              "Location: (100, 200, 300, 100), focused: false, active: true");
    // The three values are optional, and a missing one must stop the test before it is
    // dereferenced.
    ASSERT_TRUE(frame->maxApertureValue && frame->minApertureValue && frame->currentApertureValue);
    EXPECT_EQ(frame->currentApertureValue->stopsFromF8(), Exvara::TWLExposureStops(6, 0, false));
    ASSERT_TRUE(frame->currentShutterSpeed);
    EXPECT_EQ(frame->currentShutterSpeed->stopsFromASecond(), Exvara::TWLExposureStops(7, 0, false));
    EXPECT_EQ(frame->exposureMode, PanasonicExposureMode::fromRawValue(4));
    EXPECT_EQ(frame->afMode, PanasonicAFMode::afs);
    // The copy keeps the Panasonic fields.
    const auto copy = std::dynamic_pointer_cast<PanasonicLiveViewFrame>(frame->copy());
    // The cast gives null if copy() returned a plain base frame, which would have lost the fields
    // checked here.
    ASSERT_TRUE(copy && copy->currentShutterSpeed);
    EXPECT_EQ(copy->afMode, PanasonicAFMode::afs);

    LiveViewPacket special = packetWith({});
    // The special values affect one field each: this one removes the current aperture while the
    // maximum and minimum remain, 16384 turns the shutter speed into bulb, and AF mode 2 has no
    // counterpart and leaves the mode empty.
    special.currentAperture[0] = 32767;
    special.currentShutter[0] = 16384;
    special.afMode = 2;
    const auto other = frameOf(special, false);
    EXPECT_TRUE(other->afAreas().isEmpty());
    EXPECT_EQ(other->aspect(), QSizeF(1000, 1000));
    EXPECT_FALSE(other->currentApertureValue);
    EXPECT_TRUE(other->maxApertureValue && other->minApertureValue);
    ASSERT_TRUE(other->currentShutterSpeed);
    EXPECT_TRUE(other->currentShutterSpeed->isBulb());
    EXPECT_FALSE(other->afMode);
    // Without decoding the size still comes from the JPEG header.
    EXPECT_TRUE(other->image().isNull());
    EXPECT_EQ(other->rawPixelSize(), QSizeF(64, 48));
}

TEST(PanasonicLiveView, LightMeterAndISOBytes) {
    struct Meter {
        uint8_t byte;
        Exvara::TWLExposureStops stops;
        bool beyond;
    };
    // 15 is the zero point and three units make one stop: 24 gives (24 - 15) / 3 = 3 stops, 21
    // gives 2, and 6 gives 3 stops below zero, with the sign in the last argument. Three stops
    // either way already count as beyond the bounds; two do not.
    const Meter meters[] = {
        {15, Exvara::TWLExposureStops(0, 0, false), false},
        {24, Exvara::TWLExposureStops(3, 0, false), true},
        {6, Exvara::TWLExposureStops(3, 0, true), true},
        {21, Exvara::TWLExposureStops(2, 0, false), false},
    };
    for (const Meter& m : meters) {
        LiveViewPacket p = packetWith();
        p.lightMeter = m.byte;
        const auto frame = frameOf(p);
        ASSERT_TRUE(frame->lightMeterReading) << int(m.byte);
        EXPECT_EQ(frame->lightMeterReading->stopsFromZeroEV(), m.stops) << int(m.byte);
        EXPECT_EQ(frame->lightMeterReadingIsBeyondBounds, m.beyond) << int(m.byte);
    }
    struct Iso {
        uint8_t byte;
        unsigned iso;  // 0: none
    };
    // Three steps double the ISO, so byte 1 is 100 and byte 4 is 200. Zero and an unknown 200
    // leave the value empty instead of making a number up.
    for (const Iso& i : {Iso{1, 100}, Iso{4, 200}, Iso{0, 0}, Iso{200, 0}}) {
        LiveViewPacket p = packetWith();
        p.iso = i.byte;
        const auto frame = frameOf(p);
        if (!i.iso) {
            EXPECT_FALSE(frame->currentIso) << int(i.byte);
            continue;
        }
        ASSERT_TRUE(frame->currentIso) << int(i.byte);
        EXPECT_EQ(frame->currentIso->numericISOValue(), i.iso);
    }
}

TEST(PanasonicLiveView, ShortExtendedHeadersKeepWhatTheyHave) {
    LiveViewPacket sixteen = packetWith();
    // Too short for the AF block and what follows it, yet the frame is still made: a header that
    // ends early leaves fields empty, unlike one that breaks off inside its AF records.
    sixteen.extendedHeader = QByteArray(16, '\0');
    const auto bare = frameOf(sixteen);
    EXPECT_TRUE(bare->afAreas().isEmpty());
    // A default QSizeF is invalid, with both sides -1, so this means no aspect was read and not an
    // aspect of zero.
    EXPECT_EQ(bare->aspect(), QSizeF());
    EXPECT_FALSE(bare->maxApertureValue || bare->currentShutterSpeed || bare->exposureMode || bare->currentIso);

    // Only the aperture records fit: no shutter and nothing later.
    LiveViewPacket apertures = packetWith({});
    const QByteArray header = panasonicsim::makeExtendedHeader(apertures);
    // 10 bytes before the AF block, 6 for a block without rectangles and 12 for the aperture
    // records make 28. The sum holds only for a packet without AF rectangles, since each rectangle
    // would lengthen the block.
    apertures.extendedHeader = header.left(10 + 6 + 12);
    const auto partial = frameOf(apertures);
    EXPECT_TRUE(partial->maxApertureValue);
    EXPECT_FALSE(partial->maxShutterSpeed || partial->exposureMode || partial->lightMeterReading);

    // The rotation byte counts only when the AF block sits at 10.
    LiveViewPacket rotated = packetWith({});
    rotated.exifRotation = 6;
    EXPECT_NE(frameOf(rotated)->orientation(), TWLUniversalOrientation::Landscape);
    // The rotation is still 6 in this packet; only the place of the AF block has changed, and the
    // orientation falls back to landscape.
    rotated.afBlockOffset = 12;
    EXPECT_EQ(frameOf(rotated)->orientation(), TWLUniversalOrientation::Landscape);
}

namespace {

// Collects what the streamer reports. The callbacks may run on another thread than the test, so
// the lists and the answer are guarded by the lock, while the count is atomic so that the test can
// poll it without locking.
struct Gate : PanasonicLiveViewStreamerDelegate {
    std::mutex lock;
    bool open = true;
    std::vector<std::shared_ptr<PanasonicLiveViewFrame>> frames;
    std::vector<platform::Error> failures;
    std::atomic<int> asked = 0;
    bool liveViewStreamerShouldProcessFrame(PanasonicLiveViewStreamer&) override {
        // Counted with the answer, so that a test that saw the count saw the answer given.
        std::lock_guard g(lock);
        ++asked;
        return open;
    }
    void liveViewStreamerDidReceive(PanasonicLiveViewStreamer&, const std::shared_ptr<PanasonicLiveViewFrame>& f) override {
        std::lock_guard g(lock);
        frames.push_back(f);
    }
    void liveViewStreamerDidFail(PanasonicLiveViewStreamer&, const platform::Error& e) override {
        std::lock_guard g(lock);
        failures.push_back(e);
    }
    size_t frameCount() {
        std::lock_guard g(lock);
        return frames.size();
    }
};

}  // namespace

TEST(PanasonicLiveView, TheStreamerTakesTheCamerasDatagramsWhileTheGateIsOpen) {
    testsupport::TestEnvironment env;
    const auto streamer = PanasonicLiveViewStreamer::create(true, QHostAddress("127.0.0.187"));
    auto gate = std::make_shared<Gate>();
    streamer->setDelegate(gate);
    ASSERT_TRUE(streamer->startListening());
    const auto port = streamer->port();
    ASSERT_TRUE(port);
    // A second start is turned down and must leave the running socket and its port alone.
    EXPECT_FALSE(streamer->startListening());
    EXPECT_EQ(streamer->port(), port);
    const auto second = PanasonicLiveViewStreamer::create(true, QHostAddress("127.0.0.187"));
    ASSERT_TRUE(second->startListening());
    // Each streamer gets a port of its own, so two can listen at once, and a sender has to ask for
    // the port instead of assuming it.
    EXPECT_NE(second->port(), port);
    second->stopListening();
    EXPECT_FALSE(second->port());

    panasonicsim::LiveViewSender camera("127.0.0.187"), stranger("127.0.0.188");
    ASSERT_TRUE(camera.isOpen() && stranger.isOpen());
    const QByteArray good = makeLiveViewPacket(packetWith());
    // A stranger's frame and a broken one make no frame; the camera's next one does.
    ASSERT_TRUE(stranger.send(good, *port));
    // One byte below the 32 that a packet needs. It comes from the right address, so the gate is
    // asked about it, and it fails only when it is parsed; together with the good packet that
    // makes two questions.
    ASSERT_TRUE(camera.send(good.left(31), *port));
    ASSERT_TRUE(camera.send(good, *port));
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->frameCount() == 1; }, 10000)) << gate->asked;
    EXPECT_EQ(gate->asked, 2);  // the stranger's datagram never reached the gate
    EXPECT_EQ(gate->frames[0]->afAreas().size(), 2);
    EXPECT_FALSE(gate->frames[0]->image().isNull());

    // While the gate answers no, nothing is parsed; each datagram logs the busy line.
    std::atomic<int> busyLines = 0;
    const auto previous = TWLLog::level();
    // The busy line is logged at this level, so it has to be let through for the observer to count
    // it. The observer compares the whole text, so a change of wording in the streamer must be
    // made here too. The earlier level is put back below.
    TWLLog::setLevel(TWLLogLevel::Verbose);
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        if (line == "PanasonicLiveViewStreamer: Frame delivery is busy, dropping before processing.") ++busyLines;
    });
    {
        std::lock_guard g(gate->lock);
        gate->open = false;
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(camera.send(good, *port));
    // Two questions from before plus three now. The wait must come before the gate opens again, or
    // a datagram still on its way would be let in and become a frame.
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->asked == 5; }, 10000));
    {
        std::lock_guard g(gate->lock);
        gate->open = true;
    }
    streamer->setDecodeImages(false);
    // The change is made on the streamer's queue; datagrams read after it follow it.
    streamer->socketQueue()->sync([] {});
    ASSERT_TRUE(camera.send(good, *port));
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->frameCount() == 2; }, 10000));
    // The observer holds a reference to the local counter, so it must be gone before this function
    // returns.
    TWLLog::removeObserver(token);
    TWLLog::setLevel(previous);
    EXPECT_EQ(busyLines, 3);
    // Decoding is off by now, so there is no image, but the size is still read from the JPEG
    // header.
    EXPECT_TRUE(gate->frames[1]->image().isNull());
    EXPECT_EQ(gate->frames[1]->rawPixelSize(), QSizeF(64, 48));
}

TEST(PanasonicLiveView, ASocketErrorReachesTheDelegateAndTheStreamerForgetsItsPort) {
    testsupport::TestEnvironment env;
    const auto streamer = PanasonicLiveViewStreamer::create(true, QHostAddress("127.0.0.187"));
    auto gate = std::make_shared<Gate>();
    streamer->setDelegate(gate);
    ASSERT_TRUE(streamer->startListening());
    // Calls the closing handler by hand, on the queue where the socket's work is done. sync()
    // returns after the block has run, so the results can be checked at once without spinning.
    streamer->socketQueue()->sync([&] {
        streamer->socketDidClose(platform::Error(QStringLiteral("QAbstractSocket"), 7, QStringLiteral("Network error")));
    });
    ASSERT_EQ(gate->failures.size(), 1u);
    EXPECT_EQ(gate->failures[0].code, 7);
    // Forgetting the port also means that the streamer no longer counts as listening: the next
    // start succeeds, whereas a start while listening returns false.
    EXPECT_FALSE(streamer->port());
    // A closure without an error tells nobody.
    ASSERT_TRUE(streamer->startListening());
    // An empty error stands for an ordinary closure. The port is forgotten just the same, but the
    // number of failures stays at one.
    streamer->socketQueue()->sync([&] { streamer->socketDidClose(std::nullopt); });
    EXPECT_EQ(gate->failures.size(), 1u);
    EXPECT_FALSE(streamer->port());
}
