// The Sony PTP adapter's answers and the Sony live-view frames without a
// camera: the version switch, command categories, functionality, set and
// step messages, the auto-exposure result per mode, touch autofocus and
// zoom centre, buffer transfers, and the live-view dataset geometry.

#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"
#include "TarnwellCore/Sony/PTP/SonyPTPLiveView.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "testsupport/sonyptp/SonyPTPDatasets.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using namespace testsupport::sonyptp;
using T = PTP::DataType;
using Mode = SonyPTPAdapter::Mode;
using CC = TWLCameraAvailableCommandCategory;

namespace {

// Keeps the variant's type at quint32. A plain literal would be stored as int, which no longer
// matches a property declared as uInt32.
QVariant u32(quint32 v) { return QVariant::fromValue(v); }

PTPPropertyDescriptors descriptors(const QList<SonyPropertyDescription>& list) {
    PTPPropertyDescriptors out;
    for (const auto& d : list) out.insert(d.propertyCode, d.genericDescription());
    return out;
}

// Describes a camera that reports nothing but its exposure mode, 0x500E, together with the modes
// it lets the client choose.
PTPPropertyDescriptors exposureMode(quint32 current, QList<quint32> settable) {
    QVariantList values;
    for (quint32 v : settable) values << u32(v);
    return descriptors({enumerated(0x500E, T::uInt32, u32(current), values)});
}

// Reads the mode a message would set from the first four bytes of its data phase. No message and
// no payload both give nullopt, which the rows use to say that no switch is possible.
std::optional<quint32> targetOf(const std::optional<PTPMessageAdapter>& m) {
    if (!m || !m->message.dataPhasePayload) return std::nullopt;
    return readUInt32(*m->message.dataPhasePayload, 0);
}

// Encodes a plain grey picture with Qt. The default of 64 by 48 is deliberately unlike the 640 by
// 480 space of the focus and zoom geometry, so a mix-up of the two shows in the numbers.
QByteArray jpeg(int w = 64, int h = 48) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A live-view dataset: 16-byte header, focus block, JPEG.
QByteArray liveViewDataset(const QByteArray& image, std::optional<QByteArray> focus) {
    const quint32 focusOffset = 16;
    const quint32 focusSize = focus ? quint32(focus->size()) : 0;
    const quint32 imageOffset = focusOffset + focusSize;
    DataWriter w;
    // The header is four 32-bit words: image offset, image size, focus offset, focus size. With a
    // 100-byte focus block the image starts at 16 + 100 = 116; without one, both focus words are 0
    // and the image starts at 16.
    w.writeU32(imageOffset).writeU32(quint32(image.size())).writeU32(focus ? focusOffset : 0).writeU32(focusSize);
    if (focus) w.writeData(*focus);
    w.writeData(image);
    return w.take();
}

// One focus box by its centre and size, measured in the width and height written at the end of the
// focus block.
struct BoxSpec {
    quint16 state, cx, cy, w, h;
};
// Builds a focus block. The roll stands at byte 24, after 24 zeros; 36 more zeros put the box
// count at 24 + 4 + 36 = 64, and three padding bytes put the first box at 71. The tests below cut
// and patch the block by these offsets, so a change here has to be carried over to them.
QByteArray focusBlock(quint32 roll, const QList<BoxSpec>& boxes, quint32 width = 10000, quint32 height = 10000) {
    DataWriter w;
    w.writeData(QByteArray(24, '\0')).writeU32(roll).writeData(QByteArray(36, '\0'));
    w.writeU32(quint32(boxes.size())).writeData(QByteArray(3, '\0'));
    for (const auto& b : boxes) {
        // A box takes 12 words, 24 bytes. The height is written before the width, the reverse of
        // the order in BoxSpec.
        const quint16 words[12] = {0, b.state, 0, 0, 0, b.cx, 0, b.cy, 0, b.h, 0, b.w};
        for (quint16 word : words) w.writeU16(word);
    }
    // The size of the coordinate space comes after the boxes, so a reader can find it only once it
    // knows the box count.
    w.writeU16(0).writeU32(width).writeU32(height);
    return w.take();
}

// Writes a PTP DeviceInfo dataset and has it parsed. The dataset has a fixed order: operations,
// events, properties, capture formats, image formats, then four strings. Events therefore go out
// before properties although the parameters are the other way round.
std::shared_ptr<TWLPTPDeviceInfo> deviceInfo(const QList<quint16>& properties, const QList<quint16>& events = {}) {
    DataWriter w;
    w.writeU16(100).writeU32(0x11).writeU16(100).writePTPString(QString()).writeU16(0);
    // A PTP array is a 32-bit count followed by its elements, here 16-bit codes. An empty list
    // still writes its count.
    auto list = [&w](const QList<quint16>& l) { w.writeArray<quint32>(l, [](DataWriter& d, quint16 v) { d.writeU16(v); }); };
    list({0x1001});
    list(events);
    list(properties);
    list({});
    list({});
    for (int i = 0; i < 4; ++i) w.writePTPString(QStringLiteral("x"));
    return TWLPTPDeviceInfo::fromDeviceInfoPayload(w.take());
}

}  // namespace

TEST(SonyPTPAdapter, VersionHandshakeSwitchesAdapters) {
    auto base = std::make_shared<SonyPTPAdapter>(Mode::pcRemote, TWLCameraTransport::Network, SonyConnectionVersion::unknown);
    const auto message = base->connectionMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message.identifier.rawValue, 0x9202);
    // Version 300 is requested whatever the camera speaks; the answer's payload then decides which
    // adapter carries on.
    EXPECT_EQ(message->message.parameters, QList<quint32>{300});
    // Only an exact 200 or 300 leads to a versioned adapter. For 100, 250 and 400 the same object
    // is returned, so 250 is not rounded down to 2, nor 400 to 3.
    for (auto [version, expected] : {std::pair{100, 0}, {200, 2}, {250, 0}, {300, 3}, {400, 0}}) {
        SCOPED_TRACE(version);
        auto result = message->adaptResponsePayload(extendedDeviceInfo(quint16(version), {0x5007}, {}));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PTPAdapter>>(result));
        auto next = std::dynamic_pointer_cast<SonyPTPAdapter>(std::get<std::shared_ptr<PTPAdapter>>(result));
        ASSERT_TRUE(next);
        if (expected == 0) {
            EXPECT_EQ(next, base);
        } else {
            EXPECT_EQ(int(next->version()), expected);
            // The new adapter has to take over the mode of the one it replaces.
            EXPECT_EQ(next->mode(), Mode::pcRemote);
        }
    }
    // Three bytes are too few for the extended device info. The result is an adapting error, kept
    // apart from a readable answer with an unsupported version, which keeps the base adapter.
    EXPECT_TRUE(std::holds_alternative<PayloadAdaptingError>(message->adaptResponsePayload(QByteArray(3, '\0'))));
    EXPECT_EQ(SonyV3PTPAdapter(Mode::pcRemote, TWLCameraTransport::Network).diagnosticsReportAdditions(),
              QStringList{"Sony Protocol Version: 300"});
    // Before the version is settled, the base adapter assigns no meaning to 0xD21E, the code that
    // the version 3 adapter reads the ISO from further down.
    EXPECT_FALSE(base->propertyIdentifier(PTP::PropertyCode{0xD21E}));
}

TEST(SonyPTPAdapter, CommandCategoryChoices) {
    SonyV3PTPAdapter a(Mode::pcRemote, TWLCameraTransport::Network);
    struct Row {
        quint32 current;
        QList<quint32> settable;
        CC to;
        std::optional<quint32> target;
    };
    // The target is picked from the settable modes by preference, not by position: 0x78054 wins
    // although 0x2 stands before it. When no settable mode suits the wanted category, as with
    // {0x3} for video or an empty list, there is no message.
    const Row rows[] = {
        {0x78051, {0x78051, 0x3, 0x2}, CC::StillsShooting, 0x3},         // movie_A → aperturePriority
        {0x78051, {0x78051, 0x2}, CC::StillsShooting, 0x2},              // → program
        {0x8001, {0x2, 0x78054, 0x78050}, CC::VideoRecording, 0x78054},  // superiorAuto → movie_Auto
        {0x78051, {0x78051, 0x3}, CC::VideoRecording, 0x78051},          // re-sends the current mode
        {0x3, {0x3}, CC::VideoRecording, std::nullopt},
        {0x3, {}, CC::StillsShooting, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.current);
        EXPECT_EQ(targetOf(a.commandCategoriesChangeMessage(r.to, exposureMode(r.current, r.settable))), r.target);
    }
    // In a movie mode only video is reported. In 0x3, or with no exposure mode known, stills and
    // video are reported together.
    EXPECT_EQ(a.currentCommandCategories(exposureMode(0x78051, {})), CC::VideoRecording);
    EXPECT_EQ(a.currentCommandCategories(exposureMode(0x3, {})), CC::StillsShooting | CC::VideoRecording);
    EXPECT_EQ(a.currentCommandCategories({}), CC::StillsShooting | CC::VideoRecording);
    const auto m = a.commandCategoriesChangeMessage(CC::StillsShooting, exposureMode(0x78051, {0x78051, 0x3}));
    ASSERT_TRUE(m);
    // A set operation names the property in its parameter and carries the new value in the data
    // phase, which is where targetOf reads it.
    EXPECT_EQ(m->message.identifier.rawValue, 0x9205);
    EXPECT_EQ(m->message.parameters, QList<quint32>{0x500E});
}

TEST(SonyPTPAdapter, SupportedFunctionality) {
    SonyPTPAdapter a(Mode::pcRemote, TWLCameraTransport::Network, SonyConnectionVersion::rcp3);
    using F = TWLCameraSupportedFunctionality;
    // These two flags are there for a device that lists no properties at all, so they do not
    // depend on its device info.
    EXPECT_EQ(a.supportedFunctionality(*deviceInfo({}), {}), F::Feature4 | F::Feature5);
    // The five properties and the event add six flags to the base pair. The whole set is compared,
    // so a flag too many fails as well as one too few.
    EXPECT_EQ(a.supportedFunctionality(*deviceInfo({0xD2C1, 0xD2D1, 0x5010, 0xD2C8, 0xD254}, {0xC201}), {}), F::Feature4 | F::Feature5 | F::AutoFocusControl | F::DriveFocus |
                                                     F::Feature14 | F::CameraInitiatedTransfer | F::VideoRecording |
                                                     F::LiveViewZoomCenterPoint);
}

TEST(SonyPTPAdapter, SetAndStepMessages) {
    SonyV3PTPAdapter a(Mode::pcRemote, TWLCameraTransport::Network);
    auto iso = enumerated(0xD21E, T::uInt32, u32(100), {u32(100), u32(200)});
    auto set = a.propertySetMessage(iso.genericDescription());
    ASSERT_TRUE(set && set->asEnumeration());
    const auto m = set->asEnumeration()->setMessageAdapter(BasicPTPPropertyValue(u32(200), T::uInt32));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message.identifier.rawValue, 0x9205);
    EXPECT_EQ(m->message.parameters, QList<quint32>{0xD21E});
    // 200 is 0xC8, written as four little-endian bytes to match the property's uInt32 type.
    EXPECT_EQ(m->message.dataPhasePayload, QByteArray::fromHex("c8000000"));

    auto stepped = iso;
    // With its type flags cleared, the same ISO property cannot be set to a chosen value any more.
    // It becomes a stepping control that sends 0x9207 with one signed byte: 01 for a step up and
    // ff, which is -1, for a step down.
    stepped.typeFlags = SonyTypeFlags{};
    set = a.propertySetMessage(stepped.genericDescription());
    ASSERT_TRUE(set && set->asStepping());
    EXPECT_EQ(set->asStepping()->incrementMessage.message.identifier.rawValue, 0x9207);
    EXPECT_EQ(set->asStepping()->incrementMessage.message.dataPhasePayload, QByteArray::fromHex("01"));
    EXPECT_EQ(set->asStepping()->decrementMessage.message.dataPhasePayload, QByteArray::fromHex("ff"));

    auto range = readOnly(0xD200, T::sInt16, QVariant::fromValue(qint16(0)));
    range.readWriteType = SonyValueReadWriteType::writeableByClient;
    // A range form also leads to stepping, even though the property is writeable by the client.
    range.propertySetType.form = SonyPropertySetType::Range{};
    EXPECT_TRUE(a.propertySetMessage(range.genericDescription())->asStepping());
    // These properties keep everything that made the ISO settable except the write access. Neither
    // kind gets a message, so writeableByCamera does not count as permission for the client.
    for (auto rw : {SonyValueReadWriteType::readOnly, SonyValueReadWriteType::writeableByCamera}) {
        auto ro = iso;
        ro.readWriteType = rw;
        EXPECT_FALSE(a.propertySetMessage(ro.genericDescription()));
    }
}

TEST(SonyPTPAdapter, AutoExposureResultPerMode) {
    SonyV3PTPAdapter a(Mode::pcRemote, TWLCameraTransport::Network);
    // Gives each mode the same aperture, shutter speed and ISO. Whatever is absent from a result
    // was therefore left out because of the mode, not for lack of a value. An aperture of 560 is
    // f/5.6, as PTP counts it in hundredths.
    auto with = [](quint32 mode) {
        return descriptors({readOnly(0x500E, T::uInt32, u32(mode)), readOnly(0x5007, T::uInt16, QVariant::fromValue(quint16(560))),
                            readOnly(0xD20D, T::uInt32, u32(0x000100FA)), readOnly(0xD21E, T::uInt32, u32(400))});
    };
    struct Row {
        quint32 mode;
        bool result, aperture, shutter, iso;
    };
    // The result holds what the camera chose, not what the user set. Mode 0x3 leaves out the
    // aperture and 0x78052 the shutter speed, while 0x2 and 0x8001 contain all three. Mode 0x1 and
    // an unknown mode give no result.
    const Row rows[] = {{0x1, false, false, false, false},   {0x3, true, false, true, true},
                        {0x78052, true, true, false, true},   {0x2, true, true, true, true},
                        {0x8001, true, true, true, true},     {0x12345, false, false, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        const auto ae = a.autoExposureResult(with(r.mode));
        ASSERT_EQ(bool(ae), r.result);
        if (!ae) continue;
        EXPECT_EQ(bool(ae->apertureValue), r.aperture);
        EXPECT_EQ(bool(ae->shutterSpeed), r.shutter);
        EXPECT_EQ(bool(ae->ISOValue), r.iso);
    }
    // An automatic ISO is not determinate and stays out.
    auto autoISO = with(0x2);
    autoISO[PTP::PropertyCode{0xD21E}] = readOnly(0xD21E, T::uInt32, u32(0xFFFFFF)).genericDescription();
    // The result itself must still exist, because the aperture and shutter speed remain known;
    // only its ISO is empty.
    EXPECT_FALSE(a.autoExposureResult(autoISO)->ISOValue);
}

TEST(SonyPTPAdapter, TouchFocusDriveAndZoomMessages) {
    SonyV3PTPAdapter a(Mode::pcRemote, TWLCameraTransport::Network);
    const auto touch = a.touchAFMessage({}, 700, -5);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->message.identifier.rawValue, 0x9207);
    EXPECT_EQ(touch->message.parameters, QList<quint32>{0xD2DC});
    // The point (700, -5) lies outside the picture and is pulled in to (576, 48), nine tenths of
    // 640 and one tenth of 480. The x coordinate goes into the upper 16 bits and y into the lower.
    EXPECT_EQ(readUInt32(*touch->message.dataPhasePayload, 0), (576u << 16) | 48u);
    // NaN compares false with every limit and so can slip through a clamp, and converting it to an
    // integer is undefined. Points that are not finite are therefore refused rather than moved to
    // the edge.
    EXPECT_FALSE(a.touchAFMessage({}, std::nan(""), 10));
    EXPECT_FALSE(a.touchAFMessage({}, 10, INFINITY));

    // The camera has to list 0xD2DC, the control that the touch message uses; without it the
    // current focus area does not matter.
    EXPECT_FALSE(a.supportsTouchAF({}, *deviceInfo({0x5007})));
    const auto touchInfo = deviceInfo({0xD2DC});
    const auto& info = *touchInfo;
    // With no focus area reported, touch focus is allowed, and so it is for the unknown code
    // 0x999. Of the codes tried only 0x1 rules it out.
    EXPECT_TRUE(a.supportsTouchAF({}, info));
    auto af = [](quint16 code) { return descriptors({readOnly(0xD22C, T::uInt16, QVariant::fromValue(code))}); };
    EXPECT_TRUE(a.supportsTouchAF(af(0x102), info));
    EXPECT_TRUE(a.supportsTouchAF(af(0x999), info));
    EXPECT_FALSE(a.supportsTouchAF(af(0x1), info));

    const auto drive = a.focusDriveMessage(TWLFocusDriveDirection::TowardsCamera, TWLFocusDriveAmount::Large);
    ASSERT_TRUE(drive);
    // The payload is a signed 16-bit number in little-endian order. The sign gives the direction
    // and the size gives the amount: f9ff is -7 for a large move towards the camera, 0300 is +3
    // for a medium one towards infinity.
    EXPECT_EQ(drive->message.dataPhasePayload, QByteArray::fromHex("f9ff"));
    EXPECT_EQ(a.focusDriveMessage(TWLFocusDriveDirection::TowardsInfinity, TWLFocusDriveAmount::Medium)->message.dataPhasePayload,
              QByteArray::fromHex("0300"));

    auto zoom = [](quint64 raw) { return descriptors({readOnly(0xD254, T::uInt64, QVariant::fromValue(raw))}); };
    // A raw position of 0 carries no zoom level to send back, so there is nothing to centre.
    EXPECT_FALSE(a.liveViewZoomCenterMessage(zoom(0), 320, 240));
    const auto centre = a.liveViewZoomCenterMessage(zoom(10ull << 32), 320, 240);
    ASSERT_TRUE(centre);
    // The level occupies the upper 32 bits, x the next 16 and y the lowest 16. The current level
    // of 10 is repeated, so only the centre moves.
    EXPECT_EQ(readUInt64(*centre->message.dataPhasePayload, 0), (10ull << 32) | (320ull << 16) | 240ull);
    EXPECT_FALSE(a.liveViewZoomCenterMessage(zoom(10ull << 32), std::nan(""), 240));

    const auto start = a.liveViewStartMessages({});
    // Two messages are expected; the size is asserted because both are indexed below. The second
    // carries 02, or 01 when the options favour a high frame rate.
    ASSERT_EQ(start.size(), 2);
    EXPECT_EQ(start[0].message.parameters, QList<quint32>{0xFFFFC002});
    EXPECT_EQ(start[1].message.dataPhasePayload, QByteArray::fromHex("02"));
    EXPECT_EQ(a.liveViewStartMessages({{"TWLLiveViewOptionFavorHighFrameRate", true}})[1].message.dataPhasePayload,
              QByteArray::fromHex("01"));
}

TEST(SonyPTPAdapter, BufferAndTransfers) {
    SonyV3PTPAdapter v3(Mode::pcRemote, TWLCameraTransport::Network);
    const auto buffer = v3.inCameraBufferStateAdapter();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->propertyCode.rawValue, 0xD215);
    const auto ready = buffer->adaptValue(BasicPTPPropertyValue(QVariant::fromValue(quint16(0x8003)), T::uInt16));
    ASSERT_TRUE(std::holds_alternative<PTPInCameraBufferState>(ready));
    // The top bit of 0x8003 says that an object is ready and the remaining bits count them, here
    // 3. A value of 0 means not ready and none.
    EXPECT_EQ(std::get<PTPInCameraBufferState>(ready), (PTPInCameraBufferState{true, 3}));
    EXPECT_EQ(std::get<PTPInCameraBufferState>(buffer->adaptValue(BasicPTPPropertyValue(QVariant::fromValue(quint16(0)), T::uInt16))),
              (PTPInCameraBufferState{false, 0}));

    const PTP::ObjectHandle bufferHandle{0xFFFFC001}, ordinary{0x00010001};
    const PTP::ObjectInfo info{};
    struct Row {
        TWLCameraTransport transport;
        int version;
        PTPFileTransferStrategy bufferStrategy;
    };
    using S = PTPFileTransferStrategy;
    // Reading the camera's buffer in parts is expected only for version 3 over the network; the
    // other three combinations fetch the whole object. An ordinary handle is read in parts in all
    // four.
    for (const Row& r : {Row{TWLCameraTransport::USB, 3, S::wholeObject}, Row{TWLCameraTransport::Network, 3, S::partialObject},
                         Row{TWLCameraTransport::Network, 2, S::wholeObject}, Row{TWLCameraTransport::USB, 2, S::wholeObject}}) {
        std::shared_ptr<SonyPTPAdapter> a;
        if (r.version == 3)
            a = std::make_shared<SonyV3PTPAdapter>(Mode::pcRemote, r.transport);
        else
            a = std::make_shared<SonyV2PTPAdapter>(Mode::pcRemote, r.transport);
        EXPECT_EQ(a->fileTransferStrategy(bufferHandle, info), r.bufferStrategy);
        EXPECT_EQ(a->fileTransferStrategy(ordinary, info), S::partialObject);
    }
    // The two hexadecimal digits act separately: the low one stands for the host and the high one
    // for the camera, so 0x11 is both.
    auto dest = [&](quint16 f) {
        return v3.imageDestination(descriptors({readOnly(0xD222, T::uInt16, QVariant::fromValue(f))}));
    };
    EXPECT_EQ(dest(0x11), PTPImageDestination::hostAndCamera);
    EXPECT_EQ(dest(0x10), PTPImageDestination::cameraOnly);
    EXPECT_EQ(dest(0x01), PTPImageDestination::hostOnly);
    // 0x1008 is the standard PTP GetObjectInfo, so the buffer handle needs no operation of its own
    // for this.
    EXPECT_EQ(v3.objectInfoMessage(bufferHandle).message.identifier.rawValue, 0x1008);
    EXPECT_EQ(v3.partialObjectDataMessage(bufferHandle, 10, 20)->message.parameters, (QList<quint32>{0xFFFFC001, 10, 20}));
}

TEST(SonyPTPLiveView, FramesFromDatasets) {
    const QByteArray image = jpeg();
    const auto block = focusBlock(90, {{0x0200, 5000, 5000, 1000, 1000}, {0x0100, 0, 0, 10, 10}});
    const QByteArray dataset = liveViewDataset(image, block);

    auto frame = SonyLiveViewFrame::make(dataset, true, SonyConnectionVersion::rcp3, std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rawPixelData(), image);
    EXPECT_EQ(frame->rawPixelSize(), QSizeF(64, 48));
    EXPECT_FALSE(frame->image().isNull());
    ASSERT_EQ(frame->afAreas().size(), 2);
    // The box is centred at 5000 of 10000, which is (320, 240) in a 640 by 480 space, and a tenth
    // of it wide and high, 64 by 48. Its left edge is 320 - 32 = 288 and its top 240 - 24 = 216.
    // The JPEG's own 64 by 48 pixels play no part.
    EXPECT_EQ(frame->afAreas()[0]->rect(), QRectF(288, 216, 64, 48));
    EXPECT_TRUE(frame->afAreas()[0]->focused());
    EXPECT_FALSE(frame->afAreas()[1]->focused());
    EXPECT_EQ(frame->orientation(), TWLUniversalOrientation::PortraitRotatedRight);
    EXPECT_EQ(std::static_pointer_cast<SonyFocusRect>(frame->afAreas()[0])->description(),
              "(288.0, 216.0, 64.0, 48.0): Active: true, Focused: true");

    // Version 2 never looks at the focus block.
    frame = SonyLiveViewFrame::make(dataset, false, SonyConnectionVersion::rcp2, std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->afAreas().isEmpty());
    EXPECT_TRUE(frame->image().isNull());

    // The roll alone decides the orientation, even with no boxes in the block. 360 degrees is a
    // full turn and has to read as landscape, not as an unknown angle.
    for (auto [roll, orientation] : {std::pair{180u, TWLUniversalOrientation::LandscapeUpsideDown},
                                     {270u, TWLUniversalOrientation::PortraitRotatedLeft},
                                     {360u, TWLUniversalOrientation::Landscape}}) {
        frame = SonyLiveViewFrame::make(liveViewDataset(image, focusBlock(roll, {})), false, SonyConnectionVersion::rcp3, {});
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->orientation(), orientation) << roll;
        EXPECT_TRUE(frame->afAreas().isEmpty());
    }
    // A block cut short still gives a frame; an image cut short does not.
    EXPECT_TRUE(SonyLiveViewFrame::make(liveViewDataset(image, block.left(70)), false, SonyConnectionVersion::rcp3, {}));
    EXPECT_FALSE(SonyLiveViewFrame::make(dataset.left(dataset.size() - 1), false, SonyConnectionVersion::rcp3, {}));
    // Seven bytes do not even hold the 16-byte header, so its offsets must not be read.
    EXPECT_FALSE(SonyLiveViewFrame::make(dataset.left(7), false, SonyConnectionVersion::rcp3, {}));
    // A box count far beyond the block gives no areas, without reading past it.
    QByteArray huge = block;
    // Writes the box count at bytes 64 to 67, low byte first: 0x7FFFFFFF, or 2,147,483,647 boxes.
    // At 24 bytes each that goes far beyond 32 bits, so a length check done in 32-bit arithmetic
    // could wrap and seem to pass.
    huge[64] = '\xff', huge[65] = '\xff', huge[66] = '\xff', huge[67] = '\x7f';
    frame = SonyLiveViewFrame::make(liveViewDataset(image, huge), false, SonyConnectionVersion::rcp3, {});
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->afAreas().isEmpty());
}

TEST(SonyPTPLiveView, ZoomGeometry) {
    const QByteArray dataset = liveViewDataset(jpeg(), std::nullopt);
    // Takes the position through compose and fromRaw, the packed form the camera property has, so
    // the packing is tested along with the geometry.
    auto at = [&](quint32 level, quint16 x, quint16 y) {
        return SonyLiveViewFrame::make(dataset, false, SonyConnectionVersion::rcp3,
                                       SonyLiveViewZoomPosition::fromRaw(SonyLiveViewZoomPosition::compose(level, x, y)));
    };
    auto f = at(10, 10, 10);
    // At level 10 the preview is 128 by 96, a fifth of the 640 by 480 space, centred on the point
    // but kept inside. Around (10, 10) it would begin at (-54, -38) and is moved to the corner.
    EXPECT_EQ(f->zoomPreviewRect(), QRectF(0, 0, 128, 96));
    EXPECT_EQ(f->imageFrameInAspect(), QRectF(0, 0, 640, 480));
    EXPECT_FALSE(f->isZoomedIn());
    // The far edges hold as well: 630 - 64 = 566 is limited to 640 - 128 = 512, and 470 - 48 = 422
    // to 480 - 96 = 384.
    EXPECT_EQ(at(10, 630, 470)->zoomPreviewRect(), QRectF(512, 384, 128, 96));
    EXPECT_EQ(at(10, 320, 240)->zoomPreviewRect(), QRectF(256, 192, 128, 96));
    f = at(20, 320, 240);
    EXPECT_TRUE(f->isZoomedIn());
    // Level 20 shows half the width and height, 320 by 240. Centred on (320, 240) that starts at
    // (160, 120). There is no preview rectangle any more, because the picture is already
    // magnified.
    EXPECT_EQ(f->imageFrameInAspect(), QRectF(160, 120, 320, 240));
    EXPECT_TRUE(f->zoomPreviewRect().isNull());
    f = at(20, 0xFFFF, 240);
    EXPECT_TRUE(f->isZoomedIn());
    // An x of 0xFFFF lies outside the space. The frame then falls back to the full area, while the
    // level still counts as zoomed in.
    EXPECT_EQ(f->imageFrameInAspect(), QRectF(0, 0, 640, 480));

    SonyPTPMessageLiveViewAdapter adapter(SonyConnectionVersion::rcp3);
    adapter.liveViewPropertiesDidChange({});
    EXPECT_FALSE(adapter.zoomPosition());
    adapter.liveViewPropertiesDidChange(descriptors({readOnly(0xD254, T::uInt64, QVariant::fromValue(quint64(20ull << 32)))}));
    ASSERT_TRUE(adapter.zoomPosition());
    EXPECT_EQ(adapter.zoomPosition()->zoomLevel, 20u);
    adapter.liveViewPropertiesDidChange({});
    // Properties without a zoom position do not clear the last one; the adapter keeps it until a
    // new value arrives.
    EXPECT_TRUE(adapter.zoomPosition());
}
