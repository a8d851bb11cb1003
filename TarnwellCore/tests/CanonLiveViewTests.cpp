// EOS live view: viewfinder payloads into frames (records, AF areas, the
// uncompressed picture), focus information, the zoom value, and the live
// view of a camera on the Canon simulator: the EVF output by model, the
// fetch loop with its not-ready retries, zoom, and the focus operations
// that need live view.

#include "CanonTestSupport.h"
#include "ImageFixtures.h"
#include "TarnwellCore/Canon/LiveView/RVEOS6DFocusInfo.h"
#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewAFArea.h"
#include "TarnwellCore/Canon/LiveView/RVEOSCameraLiveViewFrame.h"
#include "TarnwellCore/Canon/LiveView/TWLCanonLiveViewZoomLevel.h"
#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using canontest::CanonCameraFixture;
using Sim = testsupport::CanonCameraSimulator;
using testsupport::ptpip::appendU16;
using testsupport::ptpip::appendU32;

namespace {

// Turns an optional error into text, so that a failed comparison prints the code: no error reads
// "ok", an error reads as its decimal code, such as "1009".
QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

// Joins the values as 32-bit words of 4 bytes each, in the order given. The record bodies below
// are built from it, so the position of a value in the list is its field in the record.
QByteArray u32s(std::initializer_list<quint32> values) {
    QByteArray b;
    for (quint32 v : values) appendU32(b, v);
    return b;
}

// An uncompressed picture of W x H from Cb, Y, Cr, Y groups.
QByteArray ycbcr(quint32 w, quint32 h, const QByteArray& groups) {
    // The head is 32 bytes: two 16-bit words, then seven 32-bit ones. The first two of the seven
    // hold the sides doubled and the fifth and sixth hold the real ones, so a 2 x 1 picture
    // carries both 4 x 2 and 2 x 1. The pixel bytes follow at once, and the whole becomes a record
    // of type 9.
    QByteArray d;
    appendU16(d, 0x0422);
    appendU16(d, 0);
    d += u32s({w * 2, h * 2, 0, 0, w, h, 0}) + groups;
    return Sim::evfRecord(9, d);
}

// Four bytes for two pixels that share one Cb and one Cr. The colour bytes are signed and the Y
// bytes unsigned, hence the different casts. The length is passed to QByteArray because the bytes
// may hold zeros and have no terminator.
QByteArray group(int cb, int y0, int cr, int y1) {
    const char bytes[] = {char(qint8(cb)), char(uchar(y0)), char(qint8(cr)), char(uchar(y1))};
    return QByteArray(bytes, 4);
}

// ---- Frames

TEST(CanonLiveViewFrame, RecordsSetTheirFields) {
    const QByteArray jpeg = fixtures::jpeg(64, 48);
    // A bin takes 4 bytes, so byte 4 begins bin 1. 2048 bytes are 512 bins, which fill two planes
    // of 256: brightness and red. Nothing is left for green, and its plane is expected empty
    // below.
    QByteArray histograms(2048, '\0');
    histograms[4] = 7;  // brightness[1]
    // One record for each field checked below, in no numeric order, so the frame may not rely on
    // an order of types. The last one, type 2 with 3 bytes, sets nothing that is checked and must
    // not fail the frame.
    const QByteArray payload = Sim::evfRecord(1, jpeg) + Sim::evfRecord(14, u32s({6000, 4000})) + Sim::evfRecord(4, u32s({5})) +
                               Sim::evfRecord(16, u32s({0, 255, 1234, 0})) + Sim::evfRecord(17, histograms) +
                               Sim::evfRecord(13, u32s({10, 20, 300, 200})) + Sim::evfRecord(10, u32s({1700000000, 250})) +
                               Sim::evfRecord(18, u32s({0, 500, 6000, 3000})) + Sim::evfRecord(5, u32s({3, 4})) +
                               Sim::evfRecord(2, QByteArray(3, 'x'));
    // Both runs expect the same fields. Without decoding only the picture object is absent: the
    // pixel size, the format and the raw JPEG bytes must still be there.
    for (bool decode : {true, false}) {
        SCOPED_TRACE(decode);
        auto frame = RVEOSCameraLiveViewFrame::initWithPayload(payload, decode);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rawPixelSize(), QSizeF(64, 48));
        EXPECT_EQ(frame->image().isNull(), !decode);
        EXPECT_EQ(frame->rawPixelFormat(), TWLLiveViewFramePixelFormat::JPEG);
        EXPECT_EQ(frame->rawPixelData(), jpeg);
        EXPECT_EQ(frame->aspect(), QSizeF(6000, 4000));
        EXPECT_EQ(frame->zoomLevel(), 5u);
        EXPECT_TRUE(frame->isZoomedIn());
        EXPECT_EQ(frame->orientation(), TWLUniversalOrientation::Landscape);
        // The third word of record 16 is 1234, in hundredths of a degree: 12.34.
        EXPECT_DOUBLE_EQ(frame->rollAngle(), 12.34);
        EXPECT_EQ(frame->brightnessHistogramPlane().size(), 256);
        EXPECT_EQ(frame->brightnessHistogramPlane().value(1), 7);
        EXPECT_EQ(frame->redHistogramPlane().size(), 256);
        EXPECT_TRUE(frame->greenHistogramPlane().isEmpty());
        EXPECT_EQ(frame->zoomPreviewRect(), QRectF(10, 20, 300, 200));
        // Record 10 holds seconds and milliseconds in separate words: 1700000000 s and 250 ms make
        // 1700000000250 ms.
        EXPECT_EQ(frame->dateProduced().toMSecsSinceEpoch(), 1700000000250);
        EXPECT_EQ(frame->imageFrameInAspect(), QRectF(0, 500, 6000, 3000));
        EXPECT_EQ(frame->zoomRectOffset(), QPointF(3, 4));
    }
    // A zoom of 1 is the unzoomed picture, so the level is known and still not zoomed in.
    EXPECT_FALSE(RVEOSCameraLiveViewFrame::initWithPayload(Sim::evfRecord(4, u32s({1})), true)->isZoomedIn());
    // An empty payload gives a frame without fields, not a failure. Only a record that is read and
    // found wrong can fail the frame, as the uncompressed pictures below show.
    EXPECT_TRUE(RVEOSCameraLiveViewFrame::initWithPayload(QByteArray(), true));
}

TEST(CanonLiveViewFrame, AFAreas) {
    // The count comes first, then six words for an area: two state words and x, y, width, height.
    // Two areas therefore take 13 words. The first pair of state words must read as focused and
    // active, the second as neither.
    const QByteArray two = u32s({2, 0x11, 1, 10, 20, 30, 40, 0x12, 2, 1, 2, 3, 4});
    auto frame = RVEOSCameraLiveViewFrame::initWithPayload(Sim::evfRecord(8, two), true);
    ASSERT_EQ(frame->afAreas().size(), 2);
    EXPECT_TRUE(frame->afAreas()[0]->focused());
    EXPECT_TRUE(frame->afAreas()[0]->active());
    EXPECT_EQ(frame->afAreas()[0]->rect(), QRectF(10, 20, 30, 40));
    EXPECT_FALSE(frame->afAreas()[1]->focused());
    EXPECT_FALSE(frame->afAreas()[1]->active());
    // A count of 0 leaves the areas as they were; a count beyond the records reads only those present.
    frame = RVEOSCameraLiveViewFrame::initWithPayload(Sim::evfRecord(8, two) + Sim::evfRecord(8, u32s({0})), true);
    EXPECT_EQ(frame->afAreas().size(), 2);
    // The count says 1000, but six words follow it, enough for exactly one area. The reader has to
    // be bound by the bytes and not by the count.
    EXPECT_EQ(RVEOSCameraLiveViewAFArea::liveViewAFAreasWithPayload(u32s({1000, 1, 1, 0, 0, 1, 1})).size(), 1);
}

TEST(CanonLiveViewFrame, UncompressedPicturesConvertAndClamp) {
    // Grey 200 from Y 200 without colour; Y 255 with Cr 127 clamps red to 255.
    auto frame = RVEOSCameraLiveViewFrame::initWithPayload(ycbcr(2, 1, group(0, 200, 0, 200)), true);
    ASSERT_TRUE(frame);
    // Three bytes for a pixel and two pixels; 200 is c8. With Cb and Cr at 0 the three colours
    // equal Y.
    EXPECT_EQ(frame->rawPixelData(), QByteArray::fromHex("c8c8c8c8c8c8"));
    EXPECT_EQ(frame->image().pixelColor(1, 0), QColor(200, 200, 200));
    EXPECT_EQ(int(frame->rawPixelFormat()), 1);
    // The natural size comes from the doubled sides in the head, 4 x 2, while the picture has 2 x
    // 1 pixels.
    EXPECT_EQ(frame->naturalImageSize(), QSizeF(4, 2));
    EXPECT_TRUE(frame->requiresImageResizeToAvoidDistortion());
    frame = RVEOSCameraLiveViewFrame::initWithPayload(ycbcr(2, 1, group(0, 255, 127, 255)), false);
    // Red would come out far above 255 here, and storing it without a limit would wrap it to a
    // smaller value. The cast to uchar is needed because a signed char would read the byte FF as
    // -1.
    EXPECT_EQ(uchar(frame->rawPixelData()[0]), 255);
    EXPECT_TRUE(frame->image().isNull());
    // An odd pixel count: the last pixel has no Cr byte and is read without one.
    frame = RVEOSCameraLiveViewFrame::initWithPayload(ycbcr(3, 1, group(0, 10, 0, 20) + QByteArray::fromHex("001e")), true);
    // Three pixels take 6 bytes: one whole group for the first two, then 00 and 1e, the Cb and Y
    // of the third. Reading a Cr for it would go past the end of the record.
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rawPixelData().right(3), QByteArray::fromHex("1e1e1e"));
    // Bad magic, too few pixel bytes and oversized sides fail the frame.
    QByteArray bad = ycbcr(2, 1, group(0, 1, 0, 1));
    // The record's own head takes 8 bytes, so byte 8 is the first byte of the picture's magic
    // word.
    bad[8] = 0x23;
    // The second case needs 8 pixel bytes for its 4 pixels and has 4. In the third, 100000 x
    // 100000 is more than 32 bits can hold, so a size check made in 32 bits would work with a
    // wrapped number.
    const QByteArray cases[] = {bad, ycbcr(2, 2, group(0, 1, 0, 1)), ycbcr(100000, 100000, group(0, 1, 0, 1))};
    for (const auto& c : cases) EXPECT_FALSE(RVEOSCameraLiveViewFrame::initWithPayload(c, true));
}

TEST(CanonLiveViewFrame, TheWalkStopsAtRecordsThatCannotBeRead) {
    // The level 5 marks the good record. A 7 in the result would mean that the walk read a record
    // it had to leave alone.
    const QByteArray zoom = Sim::evfRecord(4, u32s({5}));
    // A record's length counts its own 8-byte head, so a length of 4 could not move the walk past
    // that head. The first three cases end the walk and keep what was read; the last differs,
    // since a complete record with too short a body is passed over and the walk goes on to the
    // next.
    const struct {
        const char* what;
        QByteArray payload;
        quint32 zoom;
    } cases[] = {
        {"length under 8 ends the walk", zoom + u32s({4, 4}) + Sim::evfRecord(4, u32s({7})), 5},
        {"a record past the end keeps what came before", zoom + Sim::evfRecord(4, u32s({7})).chopped(1), 5},
        {"fewer than 8 bytes left", zoom + QByteArray(5, '\x01'), 5},
        {"short records are skipped", Sim::evfRecord(4, QByteArray(3, 'x')) + zoom, 5},
    };
    for (const auto& c : cases) {
        auto frame = RVEOSCameraLiveViewFrame::initWithPayload(c.payload, true);
        ASSERT_TRUE(frame) << c.what;
        EXPECT_EQ(frame->zoomLevel(), c.zoom) << c.what;
    }
}

// ---- Focus information and zoom values

QByteArray focusPayload(quint16 n, quint16 p, quint16 aw, quint16 ah, quint32 focused, quint32 active) {
    // Layout: 8 zero bytes, four 16-bit words (n, p and the two sides of the aspect), 4 zero
    // bytes, and from byte 20 four arrays of n 16-bit words. The focused flags follow the arrays,
    // then the active flags.
    QByteArray b(8, '\0');
    for (quint16 v : {n, p, aw, ah}) appendU16(b, v);
    b.append(QByteArray(4, '\0'));
    // The first two arrays hold the sizes, 4 for each point. The third holds the centres' x, 0,
    // 10, 20 and so on, and the fourth their y, 0, -5, -10. A negative y is stored as its 16-bit
    // two's complement, so the reader has to take it as signed.
    for (int array = 0; array < 4; ++array)
        for (int i = 0; i < n; ++i) appendU16(b, quint16(array == 0 || array == 1 ? 4 : (array == 2 ? i * 10 : -i * 5)));
    // The flags hold one bit for a point: 2 bytes are enough for up to 16 points, and 4 are
    // written beyond that.
    const int f = p <= 16 ? 2 : 4;
    // Low byte first, so point 0 is the lowest bit of the first byte. An active value of 0x0004,
    // point 2, is written as 04 00.
    for (int i = 0; i < f; ++i) b.append(char((focused >> (8 * i)) & 0xFF));
    for (int i = 0; i < f; ++i) b.append(char((active >> (8 * i)) & 0xFF));
    return b;
}

TEST(CanonFocusInfo, PointsFlagsAndTheActivePointPayload) {
    // Focused 0x0003 marks points 0 and 1, active 0x0004 marks point 2. The two sets do not
    // overlap, so flags read from the wrong block would show.
    const QByteArray payload = focusPayload(11, 11, 100, 50, 0x0003, 0x0004);
    // The factory hands back the base type. The cast checks that it chose RVEOS6DFocusInfo for
    // this payload.
    auto info = std::dynamic_pointer_cast<RVEOS6DFocusInfo>(RVEOSFocusInfo::initWithFocusInfoValue(payload));
    ASSERT_TRUE(info);
    // Four arrays of 11 words of 2 bytes are 88 bytes, after the 20 bytes of head: 108. The
    // focused flags take 2 bytes, which puts the active ones at 110.
    EXPECT_EQ(info->focusedFocusPointFlagsOffset(), 20u + 88);
    EXPECT_EQ(info->activeFocusPointFlagsOffset(), 22u + 88);
    ASSERT_EQ(info->points().size(), 11);
    EXPECT_TRUE(info->points()[1]->hasFocus());
    EXPECT_TRUE(info->points()[2]->active());
    EXPECT_FALSE(info->points()[3]->active());
    // Point 1: centre (10, -5), size 4: origin (10 - 2 + 50, -5 + 2 + 25).
    EXPECT_EQ(info->points()[1]->pointRect(), QRectF(58, 22, 4, 4));
    const auto selected = info->payloadForInfoWithActivePoint(*info->points()[3]);
    ASSERT_TRUE(selected);
    // Bytes 108 and 109 are the focused flags, now cleared. Bytes 110 and 111 are the active flags
    // with bit 3 alone, 08 00: the new point replaces point 2 and is not added to it.
    EXPECT_EQ(selected->mid(108, 4), QByteArray::fromHex("00000800"));
    EXPECT_EQ(selected->left(108), payload.left(108));
    // A point that is not one of the info's own has no bit to set, so no payload may come back.
    const RVEOSFocusPoint stranger(false, false, QRectF());
    EXPECT_FALSE(info->payloadForInfoWithActivePoint(stranger));
    // Arrays that run past the payload give no points.
    EXPECT_TRUE(RVEOSFocusInfo::initWithFocusInfoValue(payload.left(60))->points().isEmpty());
    // Here p is 5 while the arrays hold 2 points. The info still exists but has no points, unlike
    // the empty payload below, which gives no info at all.
    EXPECT_TRUE(RVEOSFocusInfo::initWithFocusInfoValue(focusPayload(2, 5, 10, 10, 0, 0))->points().isEmpty());
    EXPECT_FALSE(RVEOSFocusInfo::initWithFocusInfoValue(QByteArray()));
}

TEST(CanonFocusInfo, PlacingAPoint) {
    RVEOSFocusInfo info({}, QSizeF(100, 50));
    // The target is twice the aspect, so x goes from 10 to 20 and the sides from 4 to 8. A point's
    // y counts upwards and names its upper edge, while the result counts downwards: (50 - 40) * 2
    // = 20.
    EXPECT_EQ(info.translateRectOfPoint(RVEOSFocusPoint(false, false, QRectF(10, 40, 4, 4)), QRectF(0, 0, 200, 100)),
              QRectF(20, 20, 8, 8));
    // An aspect without a size has no scale to divide by, so the result is a null rectangle.
    EXPECT_TRUE(RVEOSFocusInfo({}, QSizeF()).translateRectOfPoint(RVEOSFocusPoint(false, false, QRectF()), QRectF(0, 0, 1, 1)).isNull());
}

TEST(CanonFocusInfo, DescribesItsAspectAndPoints) {
    const RVEOSFocusPoint point(true, false, QRectF(58, 22.5, 4, 4));
    EXPECT_EQ(point.description(), "RVEOSFocusPoint: Active: YES, Has Focus: NO, Rect: {{58, 22.5}, {4, 4}}");
    // Focused 0x0001 is point 0 and active 0x0002 is point 1, so the two points print opposite
    // flags.
    const auto info = RVEOSFocusInfo::initWithFocusInfoValue(focusPayload(2, 2, 100, 50, 0x0001, 0x0002));
    ASSERT_TRUE(info);
    // Point 0 has its centre at (0, 0): its origin is 0 - 2 + 50 and 0 + 2 + 25, so 48 and 27.
    // Whole numbers print without decimals, and the name is that of the derived type.
    EXPECT_EQ(info->description(),
              "RVEOS6DFocusInfo: Aspect: {100, 50}, Points: ("
              "RVEOSFocusPoint: Active: NO, Has Focus: YES, Rect: {{48, 27}, {4, 4}}, "
              "RVEOSFocusPoint: Active: YES, Has Focus: NO, Rect: {{58, 22}, {4, 4}})");
    EXPECT_EQ(RVEOSFocusInfo({}, QSizeF(0.5, 0)).description(), "RVEOSFocusInfo: Aspect: {0.5, 0}, Points: ()");
}

TEST(CanonZoomLevel, DisplayAndEquality) {
    EXPECT_EQ(TWLCanonLiveViewZoomLevel::create(10)->localizedDisplayValue(), "10x");
    // Level 1 reads as the localized "off" title and not as "1x". The title is looked up in the
    // table named here.
    EXPECT_EQ(TWLCanonLiveViewZoomLevel::create(1)->localizedDisplayValue(),
              TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), QStringLiteral("SonyPTPLiveViewZoomValues")));
    EXPECT_TRUE(TWLCanonLiveViewZoomLevel::create(5)->isEqual(*TWLCanonLiveViewZoomLevel::create(5)));
    EXPECT_FALSE(TWLCanonLiveViewZoomLevel::create(5)->isEqual(*TWLCanonLiveViewZoomLevel::create(1)));
    EXPECT_EQ(TWLCanonLiveViewZoomLevel::create(1)->commonValue(), -1);
}

TEST(CanonZoomLevel, ArchivesItsRawValue) {
    // Archives are read back by their type tag, so the type is registered before the first one is
    // read.
    TWLCanonLiveViewZoomLevel::registerArchiveType();
    // The last value is the largest a 32-bit level can hold. It must be archived as 4294967295; a
    // signed 32-bit step on the way would turn it into -1.
    for (const quint32 raw : {1u, 5u, 10u, 0xFFFFFFFFu}) {
        const QJsonObject archive = TWLValueArchive::archivedObject(*TWLCanonLiveViewZoomLevel::create(raw));
        EXPECT_EQ(archive.value("value").toInteger(), qint64(raw));
        const auto back = TWLValueArchive::unarchivedObjectOfClass<TWLCanonLiveViewZoomLevel>(
            TWLValueArchive::archivedData(*TWLCanonLiveViewZoomLevel::create(raw)));
        ASSERT_TRUE(back) << raw;
        EXPECT_TRUE(back->isEqual(*TWLCanonLiveViewZoomLevel::create(raw)));
    }
    // The tag is right in the four refused archives, so the value alone decides. The largest of
    // them, 2 to the power 32, is one past the last value accepted above.
    const QJsonObject tagOnly{{TWLValueArchive::TypeKey, TWLCanonLiveViewZoomLevel::archiveTag}};
    const struct {
        const char* why;
        QJsonObject archive;
    } refused[] = {
        {"no value", tagOnly},
        {"text value", QJsonObject{{TWLValueArchive::TypeKey, TWLCanonLiveViewZoomLevel::archiveTag}, {"value", "5"}}},
        {"negative", QJsonObject{{TWLValueArchive::TypeKey, TWLCanonLiveViewZoomLevel::archiveTag}, {"value", -1}}},
        {"beyond 32 bits", QJsonObject{{TWLValueArchive::TypeKey, TWLCanonLiveViewZoomLevel::archiveTag}, {"value", qint64(1) << 32}}},
    };
    for (const auto& c : refused) EXPECT_FALSE(TWLValueArchive::unarchivedObject(c.archive)) << c.why;
}

// ---- Live view of a camera

class CanonLiveViewTest : public CanonCameraFixture {
protected:
    // The stream's handlers write into this fixture: the camera lets go of them before its members go.
    ~CanonLiveViewTest() override {
        // A destructor's body runs before the members are destroyed, so frames, readies and
        // terminations still exist while the disconnect ends the stream and the drain runs the
        // callbacks still queued. Only then is the camera let go.
        if (camera && camera->connected()) run([&](TWLErrorCompletion c) { camera->disconnect(c, platform::DispatchQueue::main()); });
        EXPECT_TRUE(testsupport::drainMainQueue());
        camera.reset();
    }
    void connectModel(const QString& model, const QByteArray& viewfinder = Sim::evfJPEGRecord(QImage(64, 48, QImage::Format_RGB32))) {
        start(Sim::Profile::eosR6().withModel(model));
        // The added records are what the later numbers rest on: an aspect of 6000 x 4000, a zoom
        // rectangle of 600 x 400 and a zoom of 1. The payload is set before connecting, so the
        // first fetch already finds it.
        sim->setViewfinderPayload(viewfinder + Sim::evfRecord(14, u32s({6000, 4000})) + Sim::evfRecord(13, u32s({100, 100, 600, 400})) +
                                  Sim::evfRecord(4, u32s({1})));
        // A fatal check in a helper returns from the helper only; the calling test runs on after
        // it fails.
        ASSERT_EQ(code(connect()->error), "ok");
    }
    // Begins; frames are held until the test asks for the next one.
    void begin(QVariantMap options = {}) {
        // The delivery handler keeps the ready callback and does not call it, which stops the
        // fetch loop after one frame. A test asks for the next frame by calling the kept callback.
        camera->beginLiveViewStreamWithDelivery(
            [this](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                frames.append(frame);
                readies.append(std::move(ready));
            },
            platform::DispatchQueue::main(), options,
            [this](TWLCameraLiveViewTerminationReason reason, const std::optional<platform::Error>& e) {
                // The reason and the error code go into one text: "0:ok" is a normal end, "2:1008"
                // an end with reason 2 and error 1008.
                terminations.append(QStringLiteral("%1:%2").arg(qint64(reason)).arg(code(e)));
            });
    }
    QList<uint32_t> evfWrites() const {
        QList<uint32_t> values;
        // The data of a property write has the property code at byte 4 and the value at byte 8, so
        // 12 bytes are needed before both can be read. Writes of other properties are left out,
        // and the order is the order of sending.
        for (const auto& r : sim->requestsOf(0x9110))
            if (r.dataOut.size() >= 12 && testsupport::ptpip::readU32(r.dataOut, 4) == RVEOSCamera::evfOutputDeviceCode)
                values << testsupport::ptpip::readU32(r.dataOut, 8);
        return values;
    }
    QList<std::shared_ptr<TWLCameraLiveViewFrame>> frames;
    QList<std::function<void()>> readies;
    QStringList terminations;
};

TEST_F(CanonLiveViewTest, FramesArriveOneAtATimeAndTheZoomLevelBecomesKnown) {
    connectModel(QStringLiteral("Canon EOS R6"));
    // Both observers are in place before the stream begins, so the counts include the change made
    // by the first frame.
    int values = 0, settables = 0;
    camera->observeChangesToProperty(TWLPropertyIdentifier::LiveViewZoomLevel, [&](auto, const auto&, const auto&) { ++values; });
    camera->observeValidSettableValuesForProperty(TWLPropertyIdentifier::LiveViewZoomLevel, [&](auto, const auto&) { ++settables; });
    begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 1; }));
    EXPECT_EQ(evfWrites(), QList<uint32_t>{3});
    EXPECT_TRUE(camera->liveViewStreamActive());
    EXPECT_EQ(frames[0]->rawPixelSize(), QSizeF(64, 48));
    // The switch's closing 0x913E goes out beside the first fetches.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !sim->requestsOf(0x913E).isEmpty(); }));
    EXPECT_EQ(sim->requestsOf(0x913E).first().params, QList<uint32_t>{0});
    // The frame's other effects arrive through the main queue. Without the drain the aspect and
    // the two counts could be read too early.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(camera->liveViewAspect(), QSizeF(6000, 4000));
    EXPECT_EQ(values, 1);
    EXPECT_EQ(settables, 1);
    const QVariantList settable = camera->validSettableValuesForProperty(TWLPropertyIdentifier::LiveViewZoomLevel);
    // Index 0 is the level without zoom and index 1 is 5; the display texts and the zoom request
    // below use these positions.
    ASSERT_EQ(settable.size(), 2);
    EXPECT_EQ(settable[1].value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>()->zoomFactor(), 5);
    // Zoom levels read as the level's own text.
    const QString zoomOff =
        TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), QStringLiteral("SonyPTPLiveViewZoomValues"));
    ASSERT_FALSE(zoomOff.isEmpty());
    EXPECT_EQ(camera->localizedDisplayValueForValue(settable[0], TWLPropertyIdentifier::LiveViewZoomLevel), zoomOff);
    EXPECT_EQ(camera->localizedDisplayValueForValue(settable[1], TWLPropertyIdentifier::LiveViewZoomLevel), "5x");
    EXPECT_FALSE(camera->localizedDisplayValueForProperty(TWLPropertyIdentifier::LiveViewZoomLevel).isEmpty());
    EXPECT_TRUE(QString::fromUtf8(camera->generateDiagnosticsReport()).contains(QStringLiteral("\n0x1c: Current: ")));
    // No second request before the client is ready; the next frame changes nothing known.
    EXPECT_EQ(sim->requestCount(0x9153), 1);
    readies.takeFirst()();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 2; }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // The second frame carries the same records as the first. A stream repeats them with each
    // frame, so an unchanged level must not be announced again.
    EXPECT_EQ(values, 1);
    EXPECT_EQ(settables, 1);

    // Zoom: the settable 5; the centre at the bottom-right corner lies flush with it.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setValue(settable[1], TWLPropertyIdentifier::LiveViewZoomLevel, c); })), "ok");
    EXPECT_EQ(sim->requestsOf(0x9158).first().params, QList<uint32_t>{5});
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setLiveViewZoomCenterPoint(QPointF(6000, 4000), c); })), "ok");
    // The centre less half of 600 x 400 would be (5700, 3800), and the rectangle would reach past
    // the picture. Its origin is held at 6000 - 600 and 4000 - 400: (5400, 3600).
    EXPECT_EQ(sim->requestsOf(0x9159).first().params, (QList<uint32_t>{5400, 3600}));
    // Drive focus: amount 2, direction 1.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) {
                  camera->driveFocusByAmount(TWLFocusDriveAmount(2), TWLFocusDriveDirection(1), c);
              })),
              "ok");
    EXPECT_EQ(sim->requestsOf(0x9155).first().params, QList<uint32_t>{0x8003});

    // A second begin is told a stream runs; the end writes 0 and ends normally.
    QString second;
    camera->beginLiveViewStreamWithDelivery(nullptr, nullptr, [&](auto reason, const auto&) { second = QString::number(qint64(reason)); });
    // Read without waiting, so the refusal has to be called before begin returns. The running
    // stream is left alone: its own handler reports nothing until the normal end below.
    EXPECT_EQ(second, "1");
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->endLiveViewStream(c, platform::DispatchQueue::main()); })), "ok");
    EXPECT_EQ(evfWrites(), (QList<uint32_t>{3, 0}));
    EXPECT_EQ(terminations, QStringList{"0:ok"});
    EXPECT_FALSE(camera->liveViewStreamActive());
    // The aspect belongs to the stream and goes back to an empty size with it.
    EXPECT_EQ(camera->liveViewAspect(), QSizeF());
}

TEST_F(CanonLiveViewTest, TheOneShotWithAutofocusAndLiveView) {
    connectModel(QStringLiteral("Canon EOS R6"));
    begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 1; }));
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, c); })), "ok");
    QStringList commands;
    for (const auto& r : sim->requests()) {
        // The frame fetches and other traffic would mix in with the commands, so only the four
        // codes of the shutter and autofocus sequence are kept, in the order sent.
        if (!QList<uint16_t>{0x9154, 0x9160, 0x9128, 0x9129}.contains(r.code)) continue;
        QStringList p;
        for (uint32_t v : r.params) p << QString::number(v);
        commands << QStringLiteral("%1(%2)").arg(r.code, 0, 16).arg(p.join(','));
    }
    // The order is the point: 9154 precedes the press, and 9160 falls between the two releases.
    // The 3 pressed at once is released in two steps, 2 and then 1.
    EXPECT_EQ(commands, (QStringList{"9154()", "9128(3,0)", "9129(2)", "9160()", "9129(1)"}));
    EXPECT_FALSE(camera->autoFocusEngaged());
    EXPECT_FALSE(camera->shutterEngaged());
}

TEST_F(CanonLiveViewTest, TheEVFOutputByModel) {
    const struct {
        const char* model;
        QVariantMap options;
        quint32 written;
    } cases[] = {
        {"Canon EOS R6", {}, 3},
        {"Canon EOS R6", {{TWLLiveViewOptionFavorHighFrameRate, true}}, 9},
        {"Canon EOS 2000D", {}, 8},
        {"Canon EOS M50", {}, 9},
        {"Canon EOS 5D Mark III", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        connectModel(QString::fromLatin1(c.model));
        begin(c.options);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !frames.isEmpty(); }));
        EXPECT_EQ(evfWrites(), QList<uint32_t>{c.written});
        // The frames of one model would satisfy the next model's wait at once, before its stream
        // has written anything, so the lists are emptied first.
        frames.clear();
        readies.clear();
        run([&](TWLErrorCompletion done) { camera->disconnect(done, platform::DispatchQueue::main()); });
    }
}

TEST_F(CanonLiveViewTest, EndingA1300DInTheVideoCategoryWritesOne) {
    connectModel(QStringLiteral("Canon EOS 1300D"));
    // The movie switch reported as 1 moves the camera into the video category, which is checked
    // before the stream begins because it decides the value written at the end.
    feed({Sim::propertyChangedRecord(RVEOSCamera::movieSwitchCode, 1)});
    ASSERT_TRUE(camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::VideoRecording));
    begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 1; }));
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->endLiveViewStream(c, platform::DispatchQueue::main()); })), "ok");
    // The stream begins with 8 for this model and ends with 1, where the R6 above ends with 0.
    EXPECT_EQ(evfWrites(), (QList<uint32_t>{8, 1}));
}

TEST_F(CanonLiveViewTest, NotReadyIsAskedAgainEvery33Milliseconds) {
    connectModel(QStringLiteral("Canon EOS R6"), Sim::evfYCbCrRecord(QImage(8, 4, QImage::Format_RGB32)));
    // Two answers are refused, so the third fetch is the first to bring a frame: three requests in
    // all.
    sim->answerNotReady(2);
    begin();
    // The clock moves 32 ms after the first request, one short of the delay, and no second request
    // may be out. The next millisecond lets it go.
    afterRequests(0x9153, 1, 0.032);
    EXPECT_EQ(sim->requestCount(0x9153), 1);
    advance(0.001);
    afterRequests(0x9153, 2, RVEOSCamera::notReadyRetryDelay);
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 1; }));
    EXPECT_EQ(sim->requestCount(0x9153), 3);
    EXPECT_EQ(int(frames[0]->rawPixelFormat()), 1);
    EXPECT_EQ(frames[0]->rawPixelSize(), QSizeF(8, 4));
    EXPECT_TRUE(terminations.isEmpty());
}

TEST_F(CanonLiveViewTest, NotReadyWithoutARemoteOutputEndsWithNotAvailable) {
    connectModel(QStringLiteral("Canon EOS R6"));
    // More refusals than the test uses up, so that no frame can end the wait in place of the
    // output's change.
    sim->answerNotReady(100);
    begin();
    afterRequests(0x9153, 1, 0);
    // The write is confirmed by the camera's event, then the camera reports its output back on its own screen.
    auto proxy = camera->proxyForProperty(TWLPropertyIdentifier(RVEOSCamera::evfOutputDeviceCode));
    pollEvents(1);
    roundTrip();  // the retries the poll's clock move set off are answered and waiting again
    // The stream's own write of 3 has to be settled first, so that the 1 fed next counts as the
    // camera's report and not as part of that write.
    ASSERT_FALSE(proxy->pendingValue().isValid());
    EXPECT_EQ(proxy->value().toUInt(), 3u);
    feed({Sim::propertyChangedRecord(RVEOSCamera::evfOutputDeviceCode, 1)});
    // The changed output is acted on at a retry, so the clock has to move one more delay before
    // the stream ends.
    advance(RVEOSCamera::notReadyRetryDelay);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !terminations.isEmpty(); }));
    EXPECT_EQ(terminations, QStringList{"2:1008"});
    // Ending with an error still writes 0 after the 3, as a normal end does.
    ASSERT_TRUE(testsupport::spinUntil([&] { return evfWrites().size() == 2; }));
    EXPECT_EQ(evfWrites().last(), 0u);
}

TEST_F(CanonLiveViewTest, ABeginWithoutStillsOrVideoEndsWithIncorrectCategory) {
    start();
    // The camera was started but not connected. The refusal comes through the termination handler,
    // as begin returns nothing to check.
    begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !terminations.isEmpty(); }));
    EXPECT_EQ(terminations, QStringList{"2:1009"});
    EXPECT_FALSE(camera->liveViewStreamActive());
}

// The camera's focus information gives focus points only to a model with
// AF point selection: from the first events at connection, and later ones.
struct FocusInfoCase {
    const char* model;
    bool kept;
};
class CanonFocusInfoTest : public CanonLiveViewTest, public ::testing::WithParamInterface<FocusInfoCase> {};

TEST_P(CanonFocusInfoTest, IsKeptOnlyWithAFPointSelection) {
    const FocusInfoCase c = GetParam();
    start(Sim::Profile::eosR6().withModel(QLatin1String(c.model)));
    const QByteArray focus = Sim::propertyChangedRecord(RVEOSCamera::focusInfoCode, focusPayload(11, 11, 100, 50, 0, 1));
    // Queued before connecting, so that the record arrives with the first events. This is why the
    // test does not use connectModel, which connects at once.
    sim->queueEventRecords(focus);
    ASSERT_EQ(code(connect()->error), "ok");
    EXPECT_EQ(camera->supportsFunctionality(TWLCameraSupportedFunctionality::AFPointSelection), c.kept);
    EXPECT_EQ(bool(camera->focusInfo()), c.kept);
    feed({focus});
    // Fatal, because the next step reads through the pointer.
    ASSERT_EQ(bool(camera->focusInfo()), c.kept);
    if (c.kept) {
        EXPECT_EQ(camera->focusInfo()->points().size(), 11);
    } else {
        // A model without the selection refuses with 0x2005, whatever the point is. A model that
        // has it refuses an unknown point with 0x201D, as the last test shows.
        EXPECT_EQ(code(run([&](TWLErrorCompletion done) {
                      camera->setActiveAutoFocusPoint(std::make_shared<RVEOSFocusPoint>(false, false, QRectF()), done);
                  })),
                  code(TWLError::errorWithCameraResponseCode(0x2005, TWLErrorCameraDomain::Canon)));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CanonFocusInfoTest,
                         ::testing::Values(FocusInfoCase{"Canon EOS R6", true}, FocusInfoCase{"Canon EOS 100D", false}));

TEST_F(CanonLiveViewTest, TouchAutofocusAndTheActivePoint) {
    connectModel(QStringLiteral("Canon EOS R6"));
    // Without live view the touch is refused; with it the zoom rectangle is placed and AF held 2 s.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->touchAFAtPoint(QPointF(10, 10), c); })), "1022");
    begin();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.size() == 1; }));
    // The touch needs the aspect and the zoom rectangle from the first frame, and these are set
    // through the main queue.
    ASSERT_TRUE(testsupport::drainMainQueue());
    std::optional<QString> touched;
    // The completion comes only after the hold, and the hold passes only when the test moves its
    // clock. Waiting for the completion right here would not end.
    camera->touchAFAtPoint(QPointF(5990, 10), [&](const auto& e) { touched = code(e); });
    afterRequests(0x9154, 1, RVEOSCamera::touchAutoFocusHold);
    ASSERT_TRUE(testsupport::spinUntil([&] { return touched.has_value(); }));
    EXPECT_EQ(*touched, "ok");
    // Half the rectangle is 300 x 200: 5990 - 300 is past the limit of 5400, and 10 - 200 is below
    // 0. Each side is held at its own edge: (5400, 0).
    EXPECT_EQ(sim->requestsOf(0x9159).first().params, (QList<uint32_t>{5400, 0}));
    EXPECT_EQ(sim->requestCount(0x9160), 1);

    feed({Sim::propertyChangedRecord(RVEOSCamera::focusInfoCode, focusPayload(11, 11, 100, 50, 0, 1))});
    ASSERT_TRUE(camera->focusInfo());
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { camera->setActiveAutoFocusPoint(camera->focusInfo()->points()[3], c); })), "ok");
    QByteArray written;
    // The first 8 bytes are dropped, which leaves the focus payload itself. Later writes overwrite
    // earlier ones, so the last is checked.
    for (const auto& r : sim->requestsOf(0x9110))
        if (testsupport::ptpip::readU32(r.dataOut, 4) == RVEOSCamera::focusInfoCode) written = r.dataOut.mid(8);
    // The fed record had point 0 active. Only bit 3 may be left, at the same offsets as in the
    // payload test above.
    EXPECT_EQ(written.mid(108, 4), QByteArray::fromHex("00000800"));
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) {
                  camera->setActiveAutoFocusPoint(std::make_shared<RVEOSFocusPoint>(false, false, QRectF()), c);
              })),
              code(TWLError::errorWithCameraResponseCode(0x201D, TWLErrorCameraDomain::Canon)));
}

}  // namespace
