// Olympus live view: RTP datagrams, frame gathering, the header-extension
// records, and the streamer receiving the simulator's RTP over loopback UDP.

#include "TarnwellCore/Core/TWLBatteryPowerLevel.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewStreamer.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"
#include "testsupport/olympus/OlympusRTPSender.h"
#include "TarnwellCore/tests/OlympusCameraFixture.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using namespace olympussim;
using olympustest::jpeg;

namespace {

// Follows Olympus live view from single RTP datagrams to frames handed to a delegate. The helpers
// parse datagrams into packets, gather them from the packet that carries a header extension, and
// build a frame from the extension's records and the joined JPEG bytes. The later tests put a
// streamer around that path, fed over loopback UDP, directly on its queue, or by the simulator.
// The streamer hands a frame on when the next one starts, so each of those tests ends with a frame
// that is not delivered. Frames are told apart by their JPEG widths.
TWLOlympusRTPPacket packet(const QByteArray& datagram) {
    auto parsed = TWLOlympusRTPPacket::parse(datagram);
    EXPECT_TRUE(parsed);
    return parsed.value_or(TWLOlympusRTPPacket());
}

// A completed collection of the datagrams, in the order given.
std::optional<TWLOlympusRTPPacketCollection> collected(const QList<QByteArray>& datagrams) {
    // Stays empty until a packet with a header extension arrives, so packets ahead of the first
    // start packet are dropped.
    std::optional<TWLOlympusRTPPacketCollection> collection;
    for (const auto& datagram : datagrams) {
        const auto p = packet(datagram);
        // A later start packet replaces the collection gathered so far, complete or not. The
        // result is returned without asking isComplete(), which lets callers pass deliberately odd
        // datagrams.
        if (p.hasExtensionHeader) collection = TWLOlympusRTPPacketCollection::startedBy(p);
        else if (collection) collection->addPacket(p);
    }
    return collection;
}

std::shared_ptr<TWLOlympusLiveViewFrame> frameOf(const QList<QByteArray>& records, const QByteArray& image = jpeg(16, 8)) {
    // Timestamp 7, first sequence number 1, at most 300 JPEG bytes a datagram. rtpFrame supplies
    // the JPEG-size record itself, so the callers list just the records they are testing.
    const auto collection = collected(rtpFrame(image, 7, 1, records, 300));
    if (!collection) return nullptr;
    // The false leaves the JPEG undecoded. The result is null when create() refuses the records or
    // the image, which is what the malformed cases look for.
    return TWLOlympusLiveViewFrame::create(*collection, false);
}

}  // namespace

TEST(OlympusRTP, DatagramsAndTheirHeaders) {
    // The fixed RTP header takes 12 bytes, so 11 are one too few.
    EXPECT_FALSE(TWLOlympusRTPPacket::parse(QByteArray(11, '\x80')));
    // 513 is 0x0201 and the timestamp has four different bytes, so reading either in the wrong
    // byte order gives another number; 513 would come out as 258.
    const auto bare = TWLOlympusRTPPacket::parse(rtpDatagram(false, true, 513, 0x01020304, {}, {}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, 2u);
    EXPECT_TRUE(bare->hasMarker);
    EXPECT_EQ(bare->payloadType, 96u);
    EXPECT_EQ(bare->sequenceNumber, 513);
    EXPECT_EQ(bare->timestamp, 0x01020304u);
    EXPECT_EQ(bare->ssrc, 0x4F4C5900u);
    EXPECT_TRUE(bare->payload.isEmpty());
    EXPECT_TRUE(bare->extensionHeader.isEmpty());

    // The extension flag needs 16 bytes and all the words it declares.
    EXPECT_FALSE(TWLOlympusRTPPacket::parse(rtpDatagram(true, false, 1, 1, QByteArray(3, 0), {})));
    // An extension of zero words is valid: its four bytes of profile and length are kept in
    // extensionHeader and nothing is left for the payload.
    const auto empty = TWLOlympusRTPPacket::parse(rtpDatagram(true, false, 1, 1, be16(1) + be16(0), {}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->extensionHeader, be16(1) + be16(0));
    EXPECT_TRUE(empty->payload.isEmpty());
    // Two words are declared, which is 8 bytes, but 4 follow, so the whole datagram is refused
    // instead of being read short.
    EXPECT_FALSE(TWLOlympusRTPPacket::parse(rtpDatagram(true, false, 1, 1, be16(1) + be16(2) + be32(5), {})));
    const auto full = TWLOlympusRTPPacket::parse(rtpDatagram(true, false, 1, 1, be16(1) + be16(1) + be32(5), "JPEG"));
    ASSERT_TRUE(full);
    // The declared length counts the words alone, here 1 * 4 bytes, while extensionHeader also
    // holds the four bytes in front of them, hence 8 below.
    EXPECT_EQ(full->extensionHeaderPayloadLengthBytes, 4u);
    EXPECT_EQ(full->extensionHeader.size(), 8);
    EXPECT_EQ(full->payload, "JPEG");
    EXPECT_EQ(full->description(), "Version 2, Timestamp: 1, Sequence #: 1, Has Extension?: YES, EOF Marker?: NO, Payload: 4 bytes");
}

TEST(OlympusRTP, FramesAreGatheredInSequenceOrder) {
    const QByteArray image = jpeg(40, 30);
    const struct {
        const char* name;
        uint16_t firstSequence;
        QList<int> order;  // indexes into the frame's datagrams, after the start packet
        bool complete;
        bool sameJPEG;
    } cases[] = {
        {"in order", 10, {1, 2, 3}, true, true},
        {"out of order", 10, {3, 1, 2}, true, true},
        {"across the sequence wrap", 65534, {2, 3, 1}, true, true},
        {"without the marker packet", 10, {1, 2}, false, false},
        {"a repeated packet", 10, {1, 1, 2, 3}, true, false},
    };
    for (const auto& c : cases) {
        // Rounding the quarter up keeps the frame at four datagrams: 630 bytes would give pieces
        // of 158, 158, 158 and 156, where rounding down would leave a fifth.
        const auto datagrams = rtpFrame(image, 99, c.firstSequence, {}, (int(image.size()) + 3) / 4);
        ASSERT_EQ(datagrams.size(), 4) << c.name;
        auto collection = TWLOlympusRTPPacketCollection::startedBy(packet(datagrams[0]));
        ASSERT_TRUE(collection) << c.name;
        for (int index : c.order) EXPECT_TRUE(collection->addPacket(packet(datagrams[index]))) << c.name;
        EXPECT_EQ(collection->isComplete(), c.complete) << c.name;
        // The payload is an optional, and an empty one compares unequal to the image, so the same
        // check covers the frame that lacks its marker.
        EXPECT_EQ(collection->generateCompleteDataPayload() == image, c.sameJPEG) << c.name;
    }
    auto collection = TWLOlympusRTPPacketCollection::startedBy(packet(rtpFrame(image, 99, 0, {})[0]));
    // Sequence number 1 would be the next one, but timestamp 100 belongs to another frame than 99,
    // so the packet is refused.
    EXPECT_FALSE(collection->addPacket(packet(rtpDatagram(false, true, 1, 100, {}, "x"))));
    // Without a header extension a packet cannot start a collection, even with the marker set.
    EXPECT_FALSE(TWLOlympusRTPPacketCollection::startedBy(packet(rtpDatagram(false, true, 1, 100, {}, "x"))));
    // A frame of one packet is complete at once.
    const auto single = TWLOlympusRTPPacketCollection::startedBy(packet(rtpFrame(image, 5, 0, {})[0]));
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->isComplete());
}

TEST(OlympusRTP, AFrameBeyondItsCapNeverCompletes) {
    auto collection = TWLOlympusRTPPacketCollection::startedBy(packet(rtpDatagram(true, false, 0, 1, be16(1) + be16(0), "a")));
    ASSERT_TRUE(collection);
    // Together with the start packet this makes maximumPackets + 10 packets, none of them carrying
    // the marker, so the cap is passed before the frame could end.
    for (int i = 1; i < TWLOlympusRTPPacketCollection::maximumPackets + 10; ++i)
        collection->addPacket(packet(rtpDatagram(false, false, uint16_t(i), 1, {}, "b")));
    // The marker would normally complete the frame; once the cap has been passed it must not.
    collection->addPacket(packet(rtpDatagram(false, true, 9999, 1, {}, "c")));
    EXPECT_FALSE(collection->isComplete());
    EXPECT_FALSE(collection->generateCompleteDataPayload());
    // Going over the cap also lets go of the packets gathered so far, so a frame that does not end
    // cannot keep holding memory.
    EXPECT_LE(collection->packets().size(), 1);
}

TEST(OlympusLiveViewFrame, RecordsSetTheCameraState) {
    // Each record is an id and its value, in big-endian fields of 16 or 32 bits. Record 6 holds
    // filler bytes and must not stop the frame from being built.
    const auto frame = frameOf({
        rtpRecord(2, be32(1) + be32(100) + be32(50) + be32(800) + be32(600)),
        rtpRecord(3, be32(0x22)),
        rtpRecord(4, be32(6)),
        rtpRecord(5, be32(1234)),
        rtpRecord(7, be16(0) + be16(51)),
        rtpRecord(8, be16(60) + be16(1) + be16(1) + be16(8000) + be16(1) + be16(250)),
        rtpRecord(9, be32(12) + be32(220) + be32(40)),
        rtpRecord(10, be32(50) + be32(uint32_t(-50)) + be32(uint32_t(-10))),
        rtpRecord(12, be32(65534) + be32(0) + be32(0)),
        rtpRecord(16, be16(1) + be16(0)),
        rtpRecord(17, be16(1) + be16(0)),
        rtpRecord(18, be16(0) + be16(12) + be16(25) + be16(40) + be32(0)),
        rtpRecord(107, be32(0x00010000) + be32(905) + be32(0)),
        rtpRecord(6, QByteArray(12, 'z')),
    });
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->afAreas().size(), 1);
    EXPECT_EQ(frame->afAreas()[0]->rect(), QRectF(100, 50, 800, 600));
    EXPECT_TRUE(frame->afAreas()[0]->active());
    EXPECT_TRUE(frame->afAreas()[0]->focused());
    // Record 3 is read as flags: 0x22 means writing and not full. The table test below adds that 0
    // means full and 2 means not full.
    EXPECT_FALSE(frame->cardIsFull);
    EXPECT_TRUE(frame->cardIsWriting);
    EXPECT_EQ(frame->imagesRemainingOnCard, 1234u);
    EXPECT_EQ(frame->batteryLevel, rawValue(TWLBatteryPowerLevel::Half));
    ASSERT_TRUE(frame->currentShutterSpeed && frame->minimumShutterSpeed && frame->maximumShutterSpeed);
    // Record 8 holds three fractions in the order minimum, maximum, current: 60/1, 1/8000 and
    // 1/250. The minimum is therefore the slowest speed, a full 60 seconds.
    EXPECT_EQ(frame->minimumShutterSpeed->approximateTimeInterval(),
              Exvara::TWLShutterSpeedValue::initWithApproximateDuration(60)->approximateTimeInterval());
    EXPECT_NEAR(frame->currentShutterSpeed->approximateTimeInterval(), 1.0 / 250, 0.001);
    ASSERT_TRUE(frame->currentApertureValue);
    // The third word of record 9 is the current aperture in tenths, so 40 is f/4.0.
    EXPECT_NEAR(frame->currentApertureValue->approximateDecimalValue(), 4.0, 0.05);
    ASSERT_TRUE(frame->currentExposureCompensation && frame->minimumExposureCompensation);
    // The words of record 10 are signed tenths of an EV: the third, sent as 0xFFFFFFF6, is -10 and
    // so -1.0, and the first, 50, is the maximum of +5.0.
    EXPECT_EQ(frame->currentExposureCompensation->stopsFromZeroEV(), Exvara::TWLExposureStops::stopsFromDecimalValue(-1.0));
    EXPECT_EQ(frame->maximumExposureCompensation->stopsFromZeroEV(), Exvara::TWLExposureStops::stopsFromDecimalValue(5.0));
    ASSERT_TRUE(frame->currentISOValue);
    // 65534 is a code and not a sensitivity; the value made for it reports a numeric ISO of 100.
    EXPECT_NEAR(frame->currentISOValue->numericISOValue(), 100, 0.5);
    EXPECT_TRUE(frame->hasAutoExposureWarning);
    EXPECT_FALSE(frame->hasMeteringWarning);
    EXPECT_EQ(frame->focusMode, 3u);  // continuous AF
    EXPECT_EQ(frame->lensCurrentFocalLength, 25u);
    EXPECT_EQ(frame->lensMaximumFocalLength, 40u);
    // Roll is the second word in tenths of a degree, 905 for 90.5. It counts because the first
    // word is set; the table test sends that word as zero and gets 0.
    EXPECT_DOUBLE_EQ(frame->rollAngle(), 90.5);
    // The pixel size is known although the image was not decoded and stays null.
    EXPECT_EQ(frame->rawPixelSize(), QSizeF(16, 8));
    EXPECT_TRUE(frame->image().isNull());
}

TEST(OlympusLiveViewFrame, BatteryIsoFocusAndMediaTables) {
    // The levels sit on both sides of each border: up to 50 is Empty, 51 to 79 Half, 80 to 100
    // Full, and 101 is outside the scale and gives unknownValue.
    const struct {
        uint16_t level;
        uint64_t expected;
    } batteries[] = {{50, rawValue(TWLBatteryPowerLevel::Empty)}, {51, rawValue(TWLBatteryPowerLevel::Half)},
                     {79, rawValue(TWLBatteryPowerLevel::Half)},  {80, rawValue(TWLBatteryPowerLevel::Full)},
                     {100, rawValue(TWLBatteryPowerLevel::Full)}, {101, TWLOlympusLiveViewFrame::unknownValue}};
    for (const auto& b : batteries) {
        const auto frame = frameOf({rtpRecord(7, be16(0) + be16(b.level))});
        ASSERT_TRUE(frame) << b.level;
        EXPECT_EQ(frame->batteryLevel, b.expected) << b.level;
    }
    EXPECT_EQ(frameOf({rtpRecord(12, be32(65535) + be32(0) + be32(0))})->currentISOValue->numericISOValue(),
              Exvara::TWLISOValue::initWithNumericISOValue(65535)->numericISOValue());
    // Focus modes are translated, not copied: 2 becomes 0 here, 1 became 3 above, and 3 has no
    // counterpart.
    EXPECT_EQ(frameOf({rtpRecord(17, be16(2) + be16(0))})->focusMode, 0u);
    EXPECT_EQ(frameOf({rtpRecord(17, be16(3) + be16(0))})->focusMode, TWLOlympusLiveViewFrame::unknownValue);
    EXPECT_TRUE(frameOf({rtpRecord(3, be32(0))})->cardIsFull);
    EXPECT_FALSE(frameOf({rtpRecord(3, be32(2))})->cardIsFull);
    // The first word of record 2 is the state of the area: 1 is focused, 2 is an area without
    // focus, and 3 gives no area at all.
    EXPECT_TRUE(frameOf({rtpRecord(2, be32(3) + be32(1) + be32(1) + be32(1) + be32(1))})->afAreas().isEmpty());
    EXPECT_FALSE(frameOf({rtpRecord(2, be32(2) + be32(1) + be32(1) + be32(1) + be32(1))})->afAreas()[0]->focused());
    EXPECT_DOUBLE_EQ(frameOf({rtpRecord(107, QByteArray(4, 0) + be32(905) + be32(0))})->rollAngle(), 0);
    // Zero denominators, zero apertures and ISO 0 give no value.
    const auto zeros = frameOf({rtpRecord(8, be16(1) + be16(0) + be16(0) + be16(1) + be16(1) + be16(0)),
                                rtpRecord(9, be32(0) + be32(0) + be32(0)), rtpRecord(12, be32(0) + be32(0) + be32(0))});
    ASSERT_TRUE(zeros);
    EXPECT_FALSE(zeros->minimumShutterSpeed || zeros->maximumShutterSpeed || zeros->currentShutterSpeed);
    EXPECT_FALSE(zeros->currentApertureValue || zeros->currentISOValue);
}

TEST(OlympusLiveViewFrame, MalformedExtensionsAndLengthsGiveNoFrame) {
    const QByteArray image = jpeg(16, 8);
    // A record of the wrong length, one running past the area, and a JPEG one byte off.
    EXPECT_FALSE(frameOf({rtpRecord(1, be32(1) + be32(1))}));
    // The battery record takes four bytes, as in the tests above; with eight, the whole frame is
    // refused and not just the battery level.
    EXPECT_FALSE(frameOf({rtpRecord(7, be32(80) + be32(0))}));
    {
        // The three declared words are filled by the 8-byte size record and a 4-byte record
        // header. That header claims a length of 9 with nothing left behind it, so reading on
        // would leave the extension.
        const QByteArray extension = be16(1) + be16(3) + rtpRecord(1, be32(uint32_t(image.size()))) + be16(5) + be16(9);
        const auto collection = collected({rtpDatagram(true, true, 1, 1, extension, image)});
        ASSERT_TRUE(collection);
        EXPECT_FALSE(TWLOlympusLiveViewFrame::create(*collection, false));
        // The same layout with a length of 0 ends exactly at the border and is accepted, which
        // shows that the length alone caused the refusal above.
        const QByteArray fitting = be16(1) + be16(3) + rtpRecord(1, be32(uint32_t(image.size()))) + be16(6) + be16(0);
        EXPECT_TRUE(TWLOlympusLiveViewFrame::create(*collected({rtpDatagram(true, true, 1, 1, fitting, image)}), false));
    }
    auto tooLong = rtpFrame(image, 1, 1, {});
    // The size record still states the old length, so the joined payload is one byte longer than
    // announced.
    tooLong.last().append('x');
    EXPECT_FALSE(TWLOlympusLiveViewFrame::create(*collected(tooLong), false));
    // No JPEG-size record: nothing is expected, so no frame builds.
    const auto bare = collected({rtpDatagram(true, true, 1, 1, headerExtension({}), image)});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(TWLOlympusLiveViewFrame::create(*bare, false));
    // Not a JPEG at all.
    EXPECT_FALSE(TWLOlympusLiveViewFrame::create(*collected(rtpFrame("not a jpeg", 1, 1, {})), true));
    const auto decoded = TWLOlympusLiveViewFrame::create(*collected(rtpFrame(image, 1, 1, {})), true);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image().size(), QSize(16, 8));
    EXPECT_EQ(decoded->aspect(), QSizeF(16, 8));
}

namespace {

// The camera's end of a streamer: frames and failures as they come.
class Receiver : public TWLOlympusLiveViewStreamerDelegate {
public:
    // The answer decides whether the streamer hands over a finished frame; with accept false the
    // frame is skipped.
    bool streamerShouldProcessFrame(TWLOlympusLiveViewStreamer&) override {
        std::lock_guard lock(mutex);
        ++asked;
        return accept;
    }
    void streamerDidReceiveFrame(TWLOlympusLiveViewStreamer&, const std::shared_ptr<TWLOlympusLiveViewFrame>& frame) override {
        std::lock_guard lock(mutex);
        // Just the width is kept, as the tests give neighbouring frames different widths to
        // identify them.
        widths.push_back(int(frame->rawPixelSize().width()));
    }
    void streamerDidFailWithError(TWLOlympusLiveViewStreamer&, const platform::Error&) override {}
    std::vector<int> received() {
        std::lock_guard lock(mutex);
        return widths;
    }
    int timesAsked() {
        std::lock_guard lock(mutex);
        return asked;
    }
    // Guards accept, asked and widths, which the test reads or changes while callbacks may run on
    // another thread. It is public because a test locks it to switch accept.
    std::mutex mutex;
    bool accept = true;
    int asked = 0;
    std::vector<int> widths;
};

}  // namespace

TEST(OlympusLiveViewStreamer, FramesArriveOneBehindOnlyFromTheCamera) {
    testsupport::TestEnvironment env;
    auto receiver = std::make_shared<Receiver>();
    auto streamer = TWLOlympusLiveViewStreamer::create(false, QHostAddress("127.0.0.209"));
    streamer->setDelegate(receiver);
    ASSERT_TRUE(streamer->startListening());
    // A second start while listening is refused and leaves the first socket's port usable.
    EXPECT_FALSE(streamer->startListening());
    const quint16 port = streamer->port();
    ASSERT_NE(port, 0);
    // The two senders differ in their source address, which is what the streamer filters on.
    OlympusRTPSender camera("127.0.0.209"), stranger("127.0.0.208");
    ASSERT_TRUE(camera.ok() && stranger.ok());

    // A stray packet, then frame A (no marker: never delivered), then B, C.
    ASSERT_TRUE(camera.send(rtpDatagram(false, true, 1, 1, {}, "x"), port));
    ASSERT_TRUE(camera.sendAll(rtpFrame(jpeg(10, 10), 100, 10, {}, 200, false), port));
    ASSERT_TRUE(camera.sendAll(rtpFrame(jpeg(20, 10), 200, 20, {}, 200), port));
    // Another host's frame in between is not taken.
    ASSERT_TRUE(stranger.sendAll(rtpFrame(jpeg(30, 10), 300, 30, {}, 200), port));
    ASSERT_TRUE(camera.sendAll(rtpFrame(jpeg(40, 10), 400, 40, {}, 200), port));
    // One frame, B: it was finished earlier but waited for C's first packet. C is now held back in
    // the same way.
    EXPECT_TRUE(testsupport::spinUntil([&] { return receiver->received().size() == 1; }, 10000));
    // C is handed on only when the next frame starts.
    ASSERT_TRUE(camera.sendAll(rtpFrame(jpeg(50, 10), 500, 50, {}, 200), port));
    ASSERT_TRUE(testsupport::spinUntil([&] { return receiver->received().size() == 2; }, 10000));
    // Width 10 lacked its marker, 30 came from the stranger, and 50 is still held because no frame
    // follows it.
    EXPECT_EQ(receiver->received(), (std::vector<int>{20, 40}));

    streamer->stopListening();
    EXPECT_EQ(streamer->port(), 0);
    // A stopped streamer can be started again and gets a port again, so stopping does not use it
    // up.
    ASSERT_TRUE(streamer->startListening());
    EXPECT_NE(streamer->port(), 0);
    streamer->stopListening();
}

TEST(OlympusLiveViewStreamer, ABusyConsumerSkipsFramesAndOrderHolds) {
    testsupport::TestEnvironment env;
    auto receiver = std::make_shared<Receiver>();
    receiver->accept = false;
    auto streamer = TWLOlympusLiveViewStreamer::create(true, QHostAddress("127.0.0.209"));
    streamer->setDelegate(receiver);
    // Datagrams handed in directly on the streamer's queue.
    auto feed = [&](const QList<QByteArray>& datagrams) {
        // sync() returns after the datagrams have been handled, so checks may follow at once.
        // Bypassing the socket also rules out lost or reordered UDP packets.
        streamer->socketQueue()->sync([&] {
            for (const auto& d : datagrams) streamer->handleDatagram(d, QHostAddress("127.0.0.209"));
        });
    };
    feed(rtpFrame(jpeg(10, 10), 1, 1, {}, 100));
    feed(rtpFrame(jpeg(20, 10), 2, 10, {}, 100));
    // The start of frame 20 finished frame 10 and raised the question, which was refused; frame 20
    // itself has not been asked about yet.
    EXPECT_EQ(receiver->timesAsked(), 1);
    {
        std::lock_guard lock(receiver->mutex);
        receiver->accept = true;
    }
    // Frames 3 to 39 follow, each releasing the one before it: 20 first, then 3 to 38, which makes
    // 1 + 36 = 37 deliveries. Frame 39 stays held.
    for (int i = 3; i < 40; ++i) feed(rtpFrame(jpeg(i, 10), uint32_t(i), uint16_t(i * 20), {}, 100));
    ASSERT_TRUE(testsupport::spinUntil([&] { return receiver->received().size() == 37; }, 20000));
    std::vector<int> expected{20};
    for (int i = 3; i < 39; ++i) expected.push_back(i);
    EXPECT_EQ(receiver->received(), expected);
}

TEST(OlympusLiveViewStreamer, TheSimulatorsLiveViewStartsOnTheCameraCommand) {
    testsupport::TestEnvironment env;
    olympussim::OlympusCameraSimulator camera("127.0.0.207");
    // Card writing goes on, then off; a frame out of order; one frame without its marker.
    QList<QByteArray> datagrams;
    datagrams += rtpFrame(jpeg(64, 48), 1, 1, {rtpRecord(3, be32(0x02))}, 120);
    datagrams += rtpFrame(jpeg(72, 48), 2, 100, {rtpRecord(3, be32(0x22))}, 120);
    auto shuffled = rtpFrame(jpeg(80, 48), 3, 200, {rtpRecord(3, be32(0x02))}, 120);
    // The start packet at index 0 keeps its place, because packets arriving before it would be
    // dropped or offered to the previous frame.
    std::swap(shuffled[1], shuffled[2]);
    datagrams += shuffled;
    datagrams += rtpFrame(jpeg(88, 48), 4, 300, {}, 120, false);
    datagrams += rtpFrame(jpeg(96, 48), 5, 400, {}, 120);
    camera.setLiveViewDatagrams(datagrams);
    ASSERT_TRUE(camera.start());
    auto service = TWLOlympusService::create(camera.host(), "kiosk");
    service->setPort(camera.port());

    auto receiver = std::make_shared<Receiver>();
    auto streamer = TWLOlympusLiveViewStreamer::create(false, QHostAddress(camera.host()));
    streamer->setDelegate(receiver);
    // Listening has to begin before the command is sent, since the request tells the camera which
    // port to send to.
    ASSERT_TRUE(streamer->startListening());
    bool answered = false;
    service->requestHandler().performRequest(
        "exec_takemisc.cgi", *service, {{"com", "startliveview"}, {"port", QString::number(streamer->port())}},
        [&](const auto& error, const auto&, const auto&) {
            EXPECT_FALSE(error);
            answered = true;
        });
    // Waits for the answer and for the last datagram to be sent, so the frames counted next come
    // from the whole sequence.
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered && camera.liveViewDatagramsSent() == datagrams.size(); }, 15000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return receiver->received().size() == 3; }, 15000));
    // The reordered frame 80 is delivered intact, 88 has no marker and is dropped, and 96 waits
    // for a next frame that does not come.
    EXPECT_EQ(receiver->received(), (std::vector<int>{64, 72, 80}));
    streamer->stopListening();
}
