// Sony HTTP live view: the packet reader on hand-made streams, frames and
// their focus areas, and the camera's stream against the simulator.

#include "SonyTestSupport.h"

#include "TarnwellCore/Sony/TWLSonyLiveViewFrame.h"
#include "platform/foundation/Clock.h"

#include <QRegularExpression>
#include "TarnwellCore/Sony/TWLSonyLiveViewPacketReader.h"
#include "testsupport/sonyhttp/SonyLiveViewPackets.h"

using namespace sonytest;
namespace sim = testsupport::sonyhttp;

namespace {

// The picture is encoded once, on first use, and shared by reference, so a payload can be compared
// byte for byte with what went into the packet.
const QByteArray& smallJPEG() {
    static const QByteArray jpeg = sim::makeJPEG(64, 48);
    return jpeg;
}

// Records what a live view delivers and how it ends. Both handlers capture this, so an object must
// stay at its address for as long as the camera can still call them.
struct Stream {
    std::vector<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    std::vector<std::pair<TWLCameraLiveViewTerminationReason, std::optional<platform::Error>>> ends;
    bool holdFrames = false;
    std::function<void()> release;
    // Stores the frame first and then settles the pace. Normally ready is called at once; with
    // holdFrames it is kept in release, which holds the latest callback only, and the test decides
    // when the client can take more.
    TWLCameraLiveView::Delivery delivery() {
        return [this](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
            frames.push_back(frame);
            if (holdFrames)
                release = ready;
            else
                ready();
        };
    }
    TWLCameraLiveView::TerminationHandler termination() {
        return [this](TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& e) { ends.push_back({reason, e}); };
    }
};

}  // namespace

TEST(SonyLiveViewPackets, APacketInPiecesIsCutWhenItsLastByteArrives) {
    const QByteArray packet = sim::imagePacket(smallJPEG(), 7, 3);
    TWLSonyLiveViewPacketReader reader;
    // Feeding single bytes tries a break at each position in the headers and the payload. A reader
    // that looks at a size field before all of it has arrived, or cuts early, fails here with the
    // byte's index.
    for (qsizetype i = 0; i < packet.size() - 1; ++i) {
        reader.append(packet.mid(i, 1));
        ASSERT_FALSE(reader.next()) << "at byte " << i;
    }
    reader.append(packet.right(1));
    const auto cut = reader.next();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->type, 1);
    EXPECT_EQ(cut->payload, smallJPEG());
    // Nothing may stay behind the payload; leftover bytes would be taken for the start of the next
    // packet.
    EXPECT_EQ(reader.bufferedLength(), 0);
}

TEST(SonyLiveViewPackets, AnImageWithALaterPacketBehindItIsSkipped) {
    const QByteArray first = sim::imagePacket(sim::makeJPEG(64, 48, Qt::red), 1);
    const QByteArray second = sim::imagePacket(sim::makeJPEG(64, 48, Qt::blue), 2);
    TWLSonyLiveViewPacketReader reader;
    // Both packets arrive in one piece, as after a stall. The older image is already out of date,
    // so the reader gives the second and counts the first as dropped.
    reader.append(first + second);
    const auto cut = reader.next();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->payload, sim::makeJPEG(64, 48, Qt::blue));
    EXPECT_EQ(reader.droppedImages(), 1u);
    // Frame information followed by an image: one packet per arrival.
    const QByteArray info = sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}}, 3);
    reader.append(info + first);
    const auto infoCut = reader.next();
    ASSERT_TRUE(infoCut);
    EXPECT_EQ(infoCut->type, 2);
    // The frame information is handed out although an image follows it, and that image stays
    // buffered whole for the next call. Skipping applies to an image with another image behind it.
    EXPECT_EQ(reader.bufferedLength(), first.size());
    // An incomplete image after an image is no reason to skip it.
    reader.clear();
    // 200 bytes cover the 136 bytes of headers but only the beginning of the JPEG, so the second
    // packet is announced and not yet usable. Dropping the first for it would leave nothing to
    // show.
    reader.append(first + second.left(200));
    ASSERT_TRUE(reader.next());
    // Still 1 from the earlier skip: clear() empties the buffer but keeps the running count.
    EXPECT_EQ(reader.droppedImages(), 1u);
}

TEST(SonyLiveViewPackets, FrameRecordsBecomeFocusAreas) {
    struct Row {
        const char* name;
        QByteArray packet;
        int areas;  // -1: none
    };
    // Each packet here can be cut from the stream; it is afAreasOf that accepts or refuses the
    // records. A record size other than 16, a count that does not match the data, and no records
    // at all give no list, shown as -1 to differ from an empty one.
    const Row rows[] = {
        {"two records", sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}, {0, 0, 100, 100, 1}}, 1), 2},
        {"record size 12", sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}}, 1, 12), -1},
        {"count disagrees", sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}}, 1, 16, 2), -1},
        {"no records", sim::frameInfoPacket({}, 1), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TWLSonyLiveViewPacketReader reader;
        reader.append(row.packet);
        const auto packet = reader.next();
        ASSERT_TRUE(packet);
        const auto areas = TWLSonyLiveViewPacketReader::afAreasOf(*packet);
        EXPECT_EQ(areas ? int(areas->size()) : -1, row.areas);
    }
    TWLSonyLiveViewPacketReader reader;
    reader.append(rows[0].packet);
    const auto areas = *TWLSonyLiveViewPacketReader::afAreasOf(*reader.next());
    // The fifth number of a record decides this: 4 means focused, while the second record's 1 does
    // not.
    EXPECT_TRUE(areas[0].focused());
    EXPECT_FALSE(areas[1].focused());
    // Each frame corrects its own copies into its own aspect.
    const auto big = TWLSonyLiveViewFrame::create(sim::makeJPEG(640, 480), false, areas);
    const auto small = TWLSonyLiveViewFrame::create(sim::makeJPEG(64, 48), true, areas);
    ASSERT_TRUE(big && small);
    // Records give two corners in ten-thousandths of the frame. On 640 by 480, left 5000 becomes
    // 320 and top 2500 becomes 120; the width is (7500 - 5000) / 10000 * 640 = 160 and the height
    // 2500 / 10000 * 480 = 120. The small frame gets a tenth of each.
    EXPECT_EQ(big->afAreas().at(0)->rect(), QRectF(320, 120, 160, 120));
    EXPECT_EQ(small->afAreas().at(0)->rect(), QRectF(32, 12, 16, 12));
    EXPECT_NE(big->afAreas().at(0), small->afAreas().at(0));
    // The areas passed in stay uncorrected. Were they scaled in place, the second frame would
    // scale coordinates that the first had already converted.
    EXPECT_FALSE(areas[0].hasBeenCorrected());
    // With decoding switched off the frame has no image, but its aspect is still known from the
    // JPEG, since the focus areas cannot be placed without it.
    EXPECT_TRUE(big->image().isNull());
    EXPECT_EQ(big->aspect(), QSizeF(640, 480));
    EXPECT_EQ(small->image().size(), QSize(64, 48));
    // Data without a readable picture size gives no frame at all rather than one with an empty
    // aspect.
    EXPECT_FALSE(TWLSonyLiveViewFrame::create("not a jpeg", false, {}));
}

TEST(SonyLiveViewPackets, UnknownPacketsAreSkippedAndSizesStayBounded) {
    TWLSonyLiveViewPacketReader reader;
    // An unknown type is still cut by the sizes in its header. That leaves the reader exactly at
    // the start of the image behind it, which the second call has to find.
    reader.append(sim::packetOfType(9, QByteArray(50, 'x'), 1, 2) + sim::imagePacket(smallJPEG(), 2));
    const auto unknown = reader.next();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->type, 9);
    const auto image = reader.next();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, 1);
    // The largest size a header can name waits for its bytes; it does not wrap.
    QByteArray huge = sim::imagePacket(QByteArray(10, 'j'), 3, 0xFF);
    // A packet opens with an 8-byte header and a 4-byte start code, so bytes 12 to 14 are the
    // payload size. All ones name 0xFFFFFF bytes, of which only ten follow.
    huge[12] = char(0xFF);
    huge[13] = char(0xFF);
    huge[14] = char(0xFF);
    reader.append(huge);
    EXPECT_FALSE(reader.next());
    // The 136 are the 8-byte common header and the 128-byte payload header. Adding the largest
    // payload and the largest padding gives 16,777,606 bytes, the most the reader ever has to wait
    // for.
    EXPECT_EQ(TWLSonyLiveViewPacketReader::maximumPacketLength, 136 + 0xFFFFFF + 0xFF);
}

TEST_F(SonyCameraTest, LiveViewFramesFlowAtTheClientsPace) {
    connectOrFail();
    Stream stream;
    stream.holdFrames = true;
    camera->beginLiveViewStreamWithDelivery(stream.delivery(), platform::DispatchQueue::main(), stream.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream.frames.size() == 1; }));
    EXPECT_TRUE(camera->liveViewStreamActive());
    EXPECT_TRUE(camera->supportsTouchAF());
    EXPECT_EQ(simulator->requestsNamed("startLiveviewWithSize").back().params, QJsonArray{"L"});
    EXPECT_EQ(simulator->count("setLiveviewFrameInfo"), 1);
    EXPECT_EQ(stream.frames[0]->image().size(), QSize(640, 480));
    // Until the client is ready nothing more is delivered; then the next frame comes.
    const auto release = stream.release;
    drainMain();
    EXPECT_EQ(stream.frames.size(), 1u);
    // Calls the copy and not stream.release itself, because the next frame assigns a new callback
    // to that member.
    release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream.frames.size() >= 2; }));
    // Touch focus is placed in the last frame.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->lastLiveViewFrameSize() == QSizeF(640, 480); }));
    camera->updateProperty(TWLPropertyIdentifier::FocusMode, QVariant::fromValue<qint64>(2), std::nullopt);
    Outcome touch;
    camera->touchAFAtPoint({320, 240}, record(touch));
    ASSERT_TRUE(sawCount("setTouchAFPosition", 1));
    // The point is sent in per cent of the last frame: 320 of 640 and 240 of 480 are both 50. This
    // is why the frame size had to be known before the touch.
    EXPECT_EQ(simulator->requestsNamed("setTouchAFPosition").back().params, (QJsonArray{50.0, 50.0}));
    // The touch completes on a timer, not on the camera's answer. The timer has to be armed before
    // the clock is moved, or the half second passes without it.
    ASSERT_TRUE(timerArmedIn("TarnwellCore::TWLSonyCamera::touchAFAtPoint"));
    EXPECT_FALSE(touch.done);
    platform::Clock::shared().advance(platform::seconds(0.5));
    ASSERT_TRUE(wait(touch));
    EXPECT_FALSE(touch.error);
    // By the time the touch reports success, the focus position has been cancelled on the camera
    // again, and only once.
    EXPECT_EQ(simulator->count("cancelTouchAFPosition"), 1);
    // A second begin leaves the first stream running.
    Stream second;
    // The refusal goes to the second caller's own termination handler. The first stream must not
    // hear of it, which the single entry in stream.ends confirms at the end.
    camera->beginLiveViewStreamWithDelivery(second.delivery(), platform::DispatchQueue::main(), second.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.ends.size() == 1; }));
    EXPECT_EQ(second.ends[0].first, TWLCameraLiveViewTerminationReason::AlreadyStreaming);
    EXPECT_TRUE(camera->liveViewStreamActive());
    // Hands back the frame the client is still holding, so the end is not asked for with a
    // delivery left unanswered.
    stream.release();
    Outcome ended;
    camera->endLiveViewStream(record(ended));
    ASSERT_TRUE(wait(ended));
    EXPECT_EQ(simulator->count("stopLiveview"), 1);
    ASSERT_EQ(stream.ends.size(), 1u);
    EXPECT_EQ(stream.ends[0].first, TWLCameraLiveViewTerminationReason::EndedNormally);
    EXPECT_FALSE(camera->liveViewStreamActive());
}

TEST_F(SonyCameraTest, LiveViewSizesFollowTheOptions) {
    connectOrFail();
    struct Row {
        const char* name;
        QJsonArray sizes;
        bool favourRate;
        const char* chosen;
    };
    // L is preferred, or M when frame rate is favoured. If the camera offers neither, the last
    // entry is taken, so {XS, S} gives S; with an empty list L is requested anyway.
    const Row rows[] = {
        {"large by default", {"M", "L"}, false, "L"},
        {"medium for frame rate", {"M", "L"}, true, "M"},
        {"other sizes: the last", {"XS", "S"}, false, "S"},
        {"none offered", {}, false, "L"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        simulator->setLiveViewSizes(row.sizes);
        Stream stream;
        camera->beginLiveViewStreamWithDelivery(stream.delivery(), platform::DispatchQueue::main(),
                                                {{"TWLLiveViewOptionFavorHighFrameRate", row.favourRate},
                                                 {"TWLLiveViewOptionSkipImageDecoding", true}},
                                                stream.termination());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !stream.frames.empty(); }));
        EXPECT_EQ(simulator->requestsNamed("startLiveviewWithSize").back().params, QJsonArray{row.chosen});
        // Skipping the decoding leaves the image null while the pixel size is still read from the
        // JPEG.
        EXPECT_TRUE(stream.frames[0]->image().isNull());
        EXPECT_EQ(stream.frames[0]->rawPixelSize(), QSizeF(640, 480));
        Outcome ended;
        // Each row has to end its stream and wait for that; a begin while one is running is
        // refused as already streaming.
        camera->endLiveViewStream(record(ended));
        ASSERT_TRUE(wait(ended));
    }
    // Without the sized start the camera starts plainly.
    simulator->setAvailableAPIs(QStringList(simulator->availableAPIs()).filter(QRegularExpression("^(?!startLiveviewWithSize$)")));
    // The camera learns of the change through its event loop. Beginning before the handler has
    // dropped the name would still take the sized start.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !device->httpHandler().hasAvailableAPI("startLiveviewWithSize"); }));
    Stream plain;
    camera->beginLiveViewStreamWithDelivery(plain.delivery(), platform::DispatchQueue::main(), plain.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plain.frames.empty(); }));
    EXPECT_EQ(simulator->count("startLiveview"), 1);
}

TEST_F(SonyCameraTest, AStreamThatEndsOrBreaksReportsAFailure) {
    connectOrFail();
    const QByteArray frame = sim::imagePacket(sim::makeJPEG(320, 240), 1);
    const QByteArray info = sim::frameInfoPacket({{5000, 2500, 7500, 5000, 4}}, 2);
    // The first script carries frame information, a frame split at byte 100 and a whole one before
    // it ends. The second stops after 60 bytes, inside the headers, so no frame is ever complete.
    // Both must be reported alike.
    const std::vector<QByteArray> scripts[] = {{info, frame.left(100), frame.mid(100), frame}, {frame.left(60)}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.size());
        simulator->setLiveViewScript(script, true);
        Stream stream;
        camera->beginLiveViewStreamWithDelivery(stream.delivery(), platform::DispatchQueue::main(), stream.termination());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !stream.ends.empty(); }));
        EXPECT_EQ(stream.ends[0].first, TWLCameraLiveViewTerminationReason::Failed);
        ASSERT_TRUE(stream.ends[0].second);
        // The client did not ask for the end, so it counts as a failure with code 1002 even when
        // whole frames came before it.
        EXPECT_EQ(stream.ends[0].second->code, 1002);
        EXPECT_FALSE(camera->liveViewStreamActive());
    }
    // Frames after a frame-information packet carry its areas, in their own aspect.
    simulator->setLiveViewScript({info, frame.left(100), frame.mid(100)}, false);
    Stream stream;
    camera->beginLiveViewStreamWithDelivery(stream.delivery(), platform::DispatchQueue::main(), stream.termination());
    // The script contains one frame only, so reaching two needs it to be sent more than once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream.frames.size() >= 2; }));
    for (const auto& f : stream.frames) {
        ASSERT_EQ(f->afAreas().size(), 1);
        const double sx = f->aspect().width() / 10000.0, sy = f->aspect().height() / 10000.0;
        // Repeats the scaling with the frame's own aspect. At 320 by 240 the factors are 0.032 and
        // 0.024, which gives left 160, top 60, width 80 and height 60.
        EXPECT_EQ(f->afAreas()[0]->rect(), QRectF(5000 * sx, 2500 * sy, 2500 * sx, 2500 * sy));
    }
    // Consecutive frames hold separate area objects, so a client that keeps an old frame does not
    // see it change.
    EXPECT_NE(stream.frames[0]->afAreas()[0], stream.frames[1]->afAreas()[0]);
}

TEST_F(SonyCameraTest, AStartWithoutAStreamAddressFails) {
    connectOrFail();
    // The start request is answered with an error, so no stream address is ever received and the
    // failure carries code 1000.
    simulator->answerWithError("startLiveviewWithSize", 1, 1);
    Stream failed;
    camera->beginLiveViewStreamWithDelivery(failed.delivery(), platform::DispatchQueue::main(), failed.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !failed.ends.empty(); }));
    EXPECT_EQ(failed.ends[0].first, TWLCameraLiveViewTerminationReason::Failed);
    EXPECT_EQ(failed.ends[0].second->code, 1000);
    // The HTTP status is fine but the result is a string instead of a list. A malformed answer to
    // the size query already ends the start, with 1011 and not the 1000 of a refused request.
    simulator->answerWithHTTPStatus("getAvailableLiveviewSize", 200, R"({"result":"x","id":1})", 1);
    Stream malformed;
    camera->beginLiveViewStreamWithDelivery(malformed.delivery(), platform::DispatchQueue::main(), malformed.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !malformed.ends.empty(); }));
    EXPECT_EQ(malformed.ends[0].second->code, 1011);
    EXPECT_FALSE(camera->liveViewStreamActive());
}

TEST_F(SonyCameraTest, AfterPostProcessingAnIdleCameraGetsItsStreamBack) {
    connectOrFail();
    Stream stream;
    camera->beginLiveViewStreamWithDelivery(stream.delivery(), platform::DispatchQueue::main(), stream.termination());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !stream.frames.empty(); }));
    // Remembers the number of connections so far; a higher one later proves that the camera opened
    // the stream again by itself.
    const int connections = simulator->liveViewConnections();
    // The order of the three events matters. Live view goes off, processing begins, and only the
    // return to idle makes it possible to restart the stream, with no new begin from the client.
    simulator->pushEvent(QJsonObject{{"type", "liveviewStatus"}, {"liveviewStatus", false}});
    simulator->pushEvent(QJsonObject{{"type", "cameraStatus"}, {"cameraStatus", "StillPostProcessing"}});
    simulator->pushEvent(QJsonObject{{"type", "cameraStatus"}, {"cameraStatus", "idle"}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return simulator->liveViewConnections() > connections; }));
    // Counted after the reconnection, so further frames must come through the new connection into
    // the delivery handler given at the start. The client sees a pause and no termination.
    const size_t before = stream.frames.size();
    ASSERT_TRUE(testsupport::spinUntil([&] { return stream.frames.size() > before; }));
    EXPECT_TRUE(stream.ends.empty());
    // Disconnection ends the stream normally when it was asked for.
    Outcome gone;
    camera->disconnect(record(gone), nullptr);
    ASSERT_TRUE(wait(gone));
    // One ending in all: the interruption before must not have reported one of its own.
    ASSERT_EQ(stream.ends.size(), 1u);
    EXPECT_EQ(stream.ends[0].first, TWLCameraLiveViewTerminationReason::EndedNormally);
}
