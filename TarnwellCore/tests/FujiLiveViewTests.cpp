// Fujifilm live view: cutting the stream into packets, frames with their
// crop and AF area, and the streamer over a loopback TCP stream on 55742.

#include "FujiTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewFrame.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewPackets.h"
#include "TarnwellCore/Fuji/LiveView/FujiLiveViewStreamer.h"
#include "TarnwellCore/UtilityHelpers/LiveViewStreamAdapter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/fuji/FujiLiveViewSender.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using testsupport::FujiLiveViewSender;

namespace {

// Checks Fujifilm live view at three levels: cutting a byte buffer into packets, building a frame
// from one packet, and running the streamer from received bytes to its delegate. The helpers build
// packets around real JPEGs whose width serves as a label, so a test can tell from rawPixelSize
// which packet became a frame. Camera plays the streamer's delegate and keeps each ready callback
// until the test calls it, which holds the adapter busy for as long as a test needs. Delivery is
// not immediate, so the tests spin or drain the main queue before they look at what was recorded.
QByteArray jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

QByteArray packetOf(int width, int height) { return FujiLiveViewSender::packet(jpeg(width, height)); }

// Verbose lines of the log while it lives.
class LogLines {
public:
    // The old level is saved before Verbose is set, so that the destructor can put it back for the
    // tests that follow. The observer captures this, so the object has to stay where it is while
    // the observer is registered.
    LogLines() : level_(TWLLog::level()) {
        TWLLog::setLevel(TWLLogLevel::Verbose);
        token_ = TWLLog::addObserver([this](TWLLogFlag, const QString& line) {
            std::lock_guard lock(m_);
            lines_ << line;
        });
    }
    ~LogLines() {
        // Without this removal the log would keep a callback into a destroyed object.
        TWLLog::removeObserver(token_);
        TWLLog::setLevel(level_);
    }
    int count(const QString& text) {
        std::lock_guard lock(m_);
        // Counts lines that contain the text, over the whole life of the object. Counts therefore
        // add up through a test: a second drop with the same message is expected as 2, not 1.
        return int(std::count_if(lines_.begin(), lines_.end(), [&](const QString& l) { return l.contains(text); }));
    }

private:
    std::mutex m_;
    QStringList lines_;
    int token_ = 0;
    TWLLogLevel level_;
};

// The camera for the streamer: an adapter whose host keeps each frame until
// told it is ready, and the failures.
class Camera : public FujiLiveViewStreamerDelegate {
public:
    Camera() {
        // The adapter hands over a frame together with the callback that asks for the next one.
        // Both lists grow under one lock, so frames[i] and readies[i] belong together.
        adapter = LiveViewStreamAdapter::create([this](const auto& frame, LiveViewStreamAdapter::Ready ready) {
            std::lock_guard lock(m);
            frames.push_back(frame);
            readies.push_back(ready);
        });
    }
    // Returning null stands for a camera that has nowhere to deliver frames. The streamer then
    // drops packets just as it does for a busy adapter.
    std::shared_ptr<LiveViewStreamAdapter> liveViewStreamAdapter() override { return withAdapter ? adapter : nullptr; }
    void liveViewStreamerDidFail(const platform::Error& error) override {
        std::lock_guard lock(m);
        failures.push_back(error);
    }
    std::size_t frameCount() {
        std::lock_guard lock(m);
        return frames.size();
    }
    std::vector<platform::Error> failuresSoFar() {
        std::lock_guard lock(m);
        return failures;
    }
    void ready(std::size_t i) {
        LiveViewStreamAdapter::Ready r;
        {
            std::lock_guard lock(m);
            // at() throws for a frame that has not been delivered yet, so wait for frameCount() to
            // pass i before calling ready(i).
            r = readies.at(i);
        }
        // Called after the lock is released. The callback may hand over the waiting frame straight
        // away, and the adapter's lambda takes the same mutex, which is not recursive.
        r();
    }

    std::mutex m;
    // Tests change it through a sync on that queue, which keeps the write in order with the
    // streamer's reads and needs no lock.
    bool withAdapter = true;  // read on the live-view queue only
    std::shared_ptr<LiveViewStreamAdapter> adapter;
    std::vector<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    std::vector<LiveViewStreamAdapter::Ready> readies;
    std::vector<platform::Error> failures;
};

}  // namespace

TEST(FujiLiveViewPackets, Splitting) {
    const QByteArray a = packetOf(16, 16), b = packetOf(24, 16), c = packetOf(32, 16);
    // newest is the last whole packet, dropped counts the whole packets before it, and left is how
    // many bytes stay in the buffer for the next read.
    struct Row {
        const char* what;
        QByteArray buffer;
        std::optional<QByteArray> newest;
        int dropped;
        bool malformed;
        qsizetype left;
    };
    // The length at the front counts itself: 0400abcd is a complete packet of four bytes, dropped
    // because a newer one follows. A length of 0 or 1 could not even cover its own two bytes, so
    // the buffer is malformed; it is emptied, and a good packet in front of the bad one is not
    // returned either. A single byte is no error, since the rest of the length may still come.
    const Row rows[] = {
        {"three whole packets", a + b + c, c, 2, false, 0},
        {"a packet and a half", a + b.left(30), a, 0, false, 30},
        {"one byte", a.left(1), std::nullopt, 0, false, 1},
        {"nothing", QByteArray(), std::nullopt, 0, false, 0},
        {"a length of 0", a + QByteArray::fromHex("0000ffff"), std::nullopt, 0, true, 0},
        {"a length of 1", QByteArray::fromHex("0100"), std::nullopt, 0, true, 0},
        {"a short packet is still taken", QByteArray::fromHex("0400abcd") + a, a, 1, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The call shortens the buffer it is given, so it works on a copy of the constant row.
        QByteArray buffer = r.buffer;
        const auto split = FujiLiveViewPackets::takeWholePackets(buffer);
        EXPECT_EQ(split.newest, r.newest);
        EXPECT_EQ(split.dropped, r.dropped);
        EXPECT_EQ(split.malformed, r.malformed);
        EXPECT_EQ(buffer.size(), r.left);
    }
}

TEST(FujiLiveViewFrame, CropRectangles) {
    struct Row {
        const char* what;
        std::optional<FujiAFAspect> ratio;
        QRectF crop;
    };
    // All crops are centred in 640 by 480. For 16:9 the height is 640 * 9 / 16 = 360, which leaves
    // (480 - 360) / 2 = 60 above. The 3:2 crop is 424 high, not the 426.67 of the plain division,
    // and 1:1 takes that same 424 as its side, so x is (640 - 424) / 2 = 108.
    const Row rows[] = {
        {"no aspect: 3:2", std::nullopt, QRectF(0, 28, 640, 424)},
        {"1:1", FujiAFAspect{1, 1}, QRectF(108, 28, 424, 424)},
        {"16:9", FujiAFAspect{16, 9}, QRectF(0, 60, 640, 360)},
        {"4:3", FujiAFAspect{4, 3}, QRectF(0, 0, 640, 480)},
    };
    const QByteArray packet = packetOf(640, 480);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The crop is worked out without the pixels, so both passes must give the same geometry.
        for (bool decode : {true, false}) {
            const auto frame = FujiLiveViewFrame::create(packet, decode, std::nullopt, r.ratio, std::nullopt, std::nullopt);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->rawPixelCropRect(), r.crop);
            EXPECT_EQ(frame->naturalImageSize(), r.crop.size());
            EXPECT_EQ(frame->rawPixelSize(), QSizeF(640, 480));
            EXPECT_EQ(frame->rawPixelFormatDescription().width, 640);
            EXPECT_FALSE(frame->requiresImageResizeToAvoidDistortion());
            EXPECT_EQ(frame->image().isNull(), !decode);
            if (decode) {
                // A decoded image is already cut to the crop, while rawPixelSize keeps the full
                // 640 by 480. Applying the crop rectangle to image() again would cut twice.
                EXPECT_EQ(QSizeF(frame->image().size()), r.crop.size());
            }
        }
    }
}

TEST(FujiLiveViewFrame, AFArea) {
    const QByteArray packet = packetOf(64, 48);
    struct Row {
        const char* what;
        std::optional<FujiAFArea> area;
        std::optional<FujiAFMaxAreas> grid;
        std::optional<quint32> status;
        bool hasArea;
        bool focused;
    };
    // Only status 1 counts as focused here; status 2 and a missing status still give an area, just
    // not a focused one. Without a grid the position has no scale, so no area is made even though
    // a point and a status are there.
    const Row rows[] = {
        {"focused", FujiAFArea{3, 2, {}}, FujiAFMaxAreas{7, 5}, 1, true, true},
        {"status 2", FujiAFArea{3, 2, {}}, FujiAFMaxAreas{7, 5}, 2, true, false},
        {"no status", FujiAFArea{3, 2, {}}, FujiAFMaxAreas{7, 5}, std::nullopt, true, false},
        {"no grid", FujiAFArea{3, 2, {}}, std::nullopt, 1, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto frame = FujiLiveViewFrame::create(packet, false, r.area, std::nullopt, r.grid, r.status);
        ASSERT_TRUE(frame);
        if (!r.hasArea) {
            EXPECT_TRUE(frame->afAreas().isEmpty());
            continue;
        }
        // The aspect is two cells larger than the grid each way, 7 + 2 by 5 + 2. Point (3, 2) is
        // used as it stands for the corner of an area one cell wide and high.
        EXPECT_EQ(frame->aspect(), QSizeF(9, 7));
        EXPECT_EQ(frame->imageFrameInAspect(), QRectF(0, 0, 9, 7));
        // Stops the test on an empty list, because first() below needs an element.
        ASSERT_EQ(frame->afAreas().size(), 1);
        EXPECT_EQ(frame->afAreas().first()->rect(), QRectF(3, 2, 1, 1));
        EXPECT_TRUE(frame->afAreas().first()->active());
        EXPECT_EQ(frame->afAreas().first()->focused(), r.focused);
    }
}

TEST(FujiLiveViewFrame, MalformedPacketsGiveNoFrame) {
    const QByteArray good = packetOf(32, 32);
    QByteArray wrongLength = good;
    // Adds one to the low byte of the length. Should that byte be 255 it wraps to 0, which is
    // still a wrong length, so the row holds whatever size the JPEG has.
    wrongLength[0] = char(quint8(wrongLength[0]) + 1);
    struct Row {
        const char* what;
        QByteArray packet;
    };
    const Row rows[] = {
        {"18 bytes", good.left(18)},
        {"a length that is not the packet's", wrongLength},
        {"not a JPEG", FujiLiveViewSender::packet(QByteArray(100, 'x'))},
    };
    // Decoding is off, so the 100 bytes of x show that a packet without a JPEG is refused even
    // when nobody asks for the image.
    for (const Row& r : rows)
        EXPECT_FALSE(FujiLiveViewFrame::create(r.packet, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt)) << r.what;
}

// One read of three whole packets: the third becomes the frame. A busy
// adapter drops the packet before decoding.
TEST(FujiLiveViewStreamer, NewestPacketAndBusyAdapter) {
    testsupport::TestEnvironment env;
    LogLines log;
    auto camera = std::make_shared<Camera>();
    FujiLiveViewStreamer streamer;
    streamer.setDelegate(camera);
    // appendAndDistribute runs on the live-view queue. The sync returns only after the bytes have
    // been handled, so reads keep their order.
    auto read = [&](const QByteArray& bytes) { streamer.liveViewQueue()->sync([&] { streamer.appendAndDistribute(bytes); }); };

    read(packetOf(16, 16) + packetOf(24, 16) + packetOf(32, 16));
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->frameCount() == 1; }, 10000));
    EXPECT_EQ(camera->frames[0]->rawPixelSize(), QSizeF(32, 16));
    EXPECT_EQ(log.count("FujiLiveViewStreamer: Multiple whole packets present in buffer; dropping."), 2);

    // The host is busy with the first frame; the next waits in the adapter.
    const QByteArray second = packetOf(40, 16);
    // The first ten bytes are no whole packet and must wait in the streamer's buffer until the
    // second read completes them.
    read(second.left(10));
    read(second.mid(10));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(camera->adapter->holdsUndeliveredFrame());
    EXPECT_EQ(camera->frameCount(), 1u);
    // And one more is dropped before it is decoded.
    read(packetOf(48, 16));
    EXPECT_EQ(log.count("FujiLiveViewStreamer: Frame delivery is busy, dropping before processing."), 1);
    // Frees the adapter, which now hands over the frame it held. That frame is 40 wide: the packet
    // of width 48 was dropped, it did not replace the waiting one.
    camera->ready(0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->frameCount() == 2; }, 10000));
    EXPECT_EQ(camera->frames[1]->rawPixelSize(), QSizeF(40, 16));
    camera->ready(1);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(camera->adapter->holdsUndeliveredFrame());

    // Without an adapter nothing is decoded.
    streamer.liveViewQueue()->sync([&] { camera->withAdapter = false; });
    read(packetOf(56, 16));
    // The missing adapter is logged with the same words as a busy one, so this is the earlier line
    // plus one more.
    EXPECT_EQ(log.count("Frame delivery is busy, dropping before processing."), 2);
    // Decoding off: frames carry no image.
    streamer.liveViewQueue()->sync([&] { camera->withAdapter = true; });
    // Applies to packets read from here on. The first frame, made before the change, still has its
    // image.
    streamer.setDecodeImages(false);
    read(packetOf(64, 16));
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->frameCount() == 3; }, 10000));
    EXPECT_TRUE(camera->frames[2]->image().isNull());
    EXPECT_FALSE(camera->frames[0]->image().isNull());
    camera->ready(2);
    ASSERT_TRUE(testsupport::drainMainQueue());
}

TEST(FujiLiveViewStreamer, OverTCP) {
    testsupport::TestEnvironment env;
    struct Row {
        const char* what;
        // Each row has an address of its own, so the second sender does not have to bind where the
        // first one has just been.
        int address;
        bool zeroLength;  // else: the stream ends without error
        int code;
    };
    const Row rows[] = {{"end of stream", 181, false, 1002}, {"a length of 0", 182, true, 1011}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The sender has to listen before openStreams, or there would be nothing to connect to.
        FujiLiveViewSender sender(fujitest::address(r.address));
        ASSERT_TRUE(sender.listening());
        auto camera = std::make_shared<Camera>();
        FujiLiveViewStreamer streamer;
        streamer.setDelegate(camera);
        // Geometry and area are set before the first packet, so frame 0 must already show them:
        // the 16:9 crop, and one area, which needs the grid as well as the point.
        streamer.setAFGeometry(FujiAFAspect{16, 9}, FujiAFMaxAreas{7, 5});
        streamer.setAFArea(FujiAFArea{1, 1, {}});
        ASSERT_TRUE(streamer.openStreams(fujitest::address(r.address), FujiLiveViewSender::liveViewPort));
        ASSERT_TRUE(testsupport::spinUntil([&] { return sender.connections() == 1; }, 10000));
        // A packet in pieces.
        const QByteArray first = packetOf(640, 480);
        // Cuts after 7 and after 507 bytes, so both cuts fall inside the packet and the streamer
        // has to join three pieces.
        sender.send({first.left(7), first.mid(7, 500), first.mid(507)});
        ASSERT_TRUE(testsupport::spinUntil([&] { return camera->frameCount() >= 1; }, 10000));
        EXPECT_EQ(camera->frames[0]->rawPixelCropRect(), QRectF(0, 60, 640, 360));
        EXPECT_EQ(camera->frames[0]->afAreas().size(), 1);
        camera->ready(0);
        // A good packet follows the zero length in the same send. It must not rescue the stream:
        // the bad length is reported as 1011. An orderly end of the stream is a failure for the
        // delegate too, with 1002.
        if (r.zeroLength) sender.send({QByteArray::fromHex("0000") + packetOf(16, 16)});
        else sender.endStream();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !camera->failuresSoFar().empty(); }, 10000));
        // Closed and drained before counting, so that a second report caused by closing would show
        // up as a size of 2.
        streamer.closeStreams();
        ASSERT_TRUE(testsupport::drainMainQueue());
        const auto failures = camera->failuresSoFar();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].code, r.code);
        EXPECT_EQ(failures[0].domain, TWLError::domain());
    }
}

TEST(FujiLiveViewStreamer, NoConnectionWithoutAHost) {
    testsupport::TestEnvironment env;
    FujiLiveViewStreamer streamer;
    // The return value alone carries the refusal; no delegate is set that could be told about it.
    EXPECT_FALSE(streamer.openStreams(QString(), FujiLiveViewSender::liveViewPort));
}
