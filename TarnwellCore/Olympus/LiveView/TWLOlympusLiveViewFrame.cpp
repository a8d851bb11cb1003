/*
 * Turns one completed collection of RTP packets into a live-view frame: camera status from the
 * start packet's extension header, picture from the joined payload. create() calls
 * readHeaderExtension(), which walks the records and hands each one to applyRecord() to fill in
 * the frame's fields. The JPEG length found on that walk goes back to create() through a reference
 * and must match the payload's size. A null frame is the result of a malformed header, a length
 * mismatch or an unusable image.
 */
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewFrame.h"

#include "TarnwellCore/Core/TWLBatteryPowerLevel.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusLiveViewAFArea.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "platform/foundation/Clock.h"

#include <cmath>

namespace TarnwellCore {

namespace {

constexpr quint64 focusModeMF = 0, focusModeSingleAF = 2, focusModeContinuousAF = 3;

// A record type the parser understands, with the exact length its data must have, counted in
// 4-byte words. The name is used only in the log message about a wrong length.
struct RecordKind {
    quint16 identifier;
    quint16 words;
    const char* name;
};
// applyRecord() reads at fixed offsets and relies on these word counts to stay inside the data. A
// new case in its switch needs an entry here too, or the record is skipped before the switch is
// reached.
constexpr RecordKind recordKinds[] = {
    {1, 1, "JPEG size"},      {2, 5, "AF info"},       {3, 1, "media status"}, {4, 1, "orientation"},
    {5, 1, "images remaining"}, {7, 1, "battery info"}, {8, 3, "shutter speed"}, {9, 3, "f number"},
    {10, 3, "exposure compensation"}, {12, 3, "ISO"}, {16, 1, "exposure warnings"}, {17, 1, "focus mode"},
    {18, 3, "zoom info"},     {107, 3, "level meter"},
};

// Big-endian read without a bounds check of its own, so the caller must ensure that four bytes
// exist at the offset. The quint8 casts stop a byte such as 0xFF from being sign-extended where
// char is signed.
quint32 u32(const QByteArray& data, qsizetype at) {
    return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) | (quint32(quint8(data[at + 2])) << 8) |
           quint32(quint8(data[at + 3]));
}
quint16 u16(const QByteArray& data, qsizetype at) { return quint16((quint8(data[at]) << 8) | quint8(data[at + 1])); }

// Numerator over denominator; none for a zero numerator or denominator.
std::shared_ptr<Exvara::TWLShutterSpeedValue> shutter(const QByteArray& data, qsizetype at) {
    // The numerator comes first and the denominator second, 16 bits each: 00 01 00 FA is 1/250, or
    // 0.004.
    const quint16 denominator = u16(data, at + 2);
    if (denominator == 0 || u16(data, at) == 0) return nullptr;
    return Exvara::TWLShutterSpeedValue::initWithApproximateDuration(double(u16(data, at)) / denominator);
}
std::shared_ptr<Exvara::TWLApertureValue> aperture(const QByteArray& data, qsizetype at) {
    // The value is sent in tenths, so 28 becomes 2.8; zero yields no aperture.
    const quint32 tenths = u32(data, at);
    if (tenths == 0) return nullptr;
    return Exvara::TWLApertureValue::initWithApproximateDecimalValue(tenths / 10.0);
}
std::shared_ptr<Exvara::TWLExposureCompensationValue> compensation(const QByteArray& data, qsizetype at) {
    // The cast to qint32 keeps negative values: 0xFFFFFFF9 is -7, which gives -0.7. Zero is a
    // valid compensation here, so unlike the two helpers above there is no null result.
    return Exvara::TWLExposureCompensationValue::valueWithStopsFromZeroEV(
        Exvara::TWLExposureStops::stopsFromDecimalValue(qint32(u32(data, at)) / 10.0));
}

}  // namespace

quint64 TWLOlympusLiveViewFrame::universalFocusModeFromOlympusFocusMode(quint16 mode) {
    // Indexed by the camera's mode number: 0 gives single AF, 1 continuous AF and 2 manual focus.
    // The order must stay in step with the bound checked below.
    static constexpr quint64 modes[] = {focusModeSingleAF, focusModeContinuousAF, focusModeMF};
    if (mode < 3) return modes[mode];
    TWL_LOG_WARNING(QStringLiteral("Got unknown Olympus focus mode: %1").arg(mode));
    return unknownValue;
}

// Returns false only for a known record of the wrong length, which makes the caller drop the whole
// frame.
bool TWLOlympusLiveViewFrame::applyRecord(quint16 identifier, quint16 words, const QByteArray& d, quint32& expectedJPEGLength) {
    const RecordKind* kind = nullptr;
    for (const auto& k : recordKinds)
        if (k.identifier == identifier) kind = &k;
    // Unknown records count as success, so a header carrying additional record types still parses.
    if (!kind) return true;
    if (words != kind->words) {
        TWL_LOG_ERROR(QStringLiteral("Got %1 subheader, but payload is wrong length (%2)")
                          .arg(QLatin1String(kind->name))
                          .arg(4 * int(words)));
        return false;
    }
    switch (identifier) {
    case 1: expectedJPEGLength = u32(d, 0); break;
    case 2: {
        const quint32 status = u32(d, 0);
        // Both statuses produce an active area and only status 1 marks it as focused. With any
        // other status afAreas_ stays as it was.
        if (status == 1 || status == 2)
            afAreas_ = {std::make_shared<TWLOlympusLiveViewAFArea>(QRectF(u32(d, 4), u32(d, 8), u32(d, 12), u32(d, 16)),
                                                                   true, status == 1)};
        break;
    }
    case 3:
        // Bit 0x02 is inverted and bit 0x20 is not: a status of 0x22 means not full and writing.
        cardIsFull = !(u32(d, 0) & 0x02);
        cardIsWriting = u32(d, 0) & 0x20;
        break;
    case 4: orientation_ = TWLExifHelpers::universalOrientationFromExifRotation(u32(d, 0)); break;
    case 5: imagesRemainingOnCard = u32(d, 0); break;
    case 7: {
        // The level is in the low half of the word. 50 still counts as Empty, 51 to 79 as Half, 80
        // to 100 as Full, and anything above as unknown.
        const quint16 level = u16(d, 2);
        batteryLevel = level <= 50   ? rawValue(TWLBatteryPowerLevel::Empty)
                       : level < 80  ? rawValue(TWLBatteryPowerLevel::Half)
                       : level <= 100 ? rawValue(TWLBatteryPowerLevel::Full)
                                      : unknownValue;
        break;
    }
    case 8:
        minimumShutterSpeed = shutter(d, 0);
        maximumShutterSpeed = shutter(d, 4);
        currentShutterSpeed = shutter(d, 8);
        break;
    case 9:
        minimumApertureValue = aperture(d, 0);
        maximumApertureValue = aperture(d, 4);
        currentApertureValue = aperture(d, 8);
        break;
    case 10:
        // The maximum comes first in this record, whereas the shutter speed and aperture records
        // start with the minimum.
        maximumExposureCompensation = compensation(d, 0);
        minimumExposureCompensation = compensation(d, 4);
        currentExposureCompensation = compensation(d, 8);
        break;
    case 12: {
        const quint32 iso = u32(d, 0);
        // Zero leaves no ISO value, and 65534 is replaced by 100 rather than passed on as a
        // number.
        currentISOValue = iso == 0 ? nullptr : Exvara::TWLISOValue::initWithNumericISOValue(iso == 65534 ? 100 : iso);
        break;
    }
    case 16:
        hasAutoExposureWarning = u16(d, 0) != 0;
        hasMeteringWarning = u16(d, 2) != 0;
        break;
    case 17: focusMode = universalFocusModeFromOlympusFocusMode(u16(d, 0)); break;
    case 18:
        lensMinimumFocalLength = u16(d, 2);
        lensCurrentFocalLength = u16(d, 4);
        lensMaximumFocalLength = u16(d, 6);
        break;
    case 107:
        // The roll angle is taken only when the lowest bit of the first 16-bit field is set. It is
        // signed tenths, so -25 gives -2.5.
        if (quint8(d[1]) & 0x01) rollAngle_ = qint32(u32(d, 4)) / 10.0;
        break;
    }
    return true;
}

std::shared_ptr<TWLOlympusLiveViewFrame> TWLOlympusLiveViewFrame::readHeaderExtension(const QByteArray& header,
                                                                                      quint32& expectedJPEGLength) {
    // The second 16-bit field counts the words after the 4-byte head, so a count of 8 requires
    // exactly 36 bytes. The size test comes first because u16() would otherwise read past a short
    // header.
    if (header.size() < 4 || header.size() != 4 + 4 * qsizetype(u16(header, 2))) {
        TWL_LOG_ERROR(QStringLiteral("Not enough data to be a valid RTP packet"));
        return nullptr;
    }
    auto frame = std::make_shared<TWLOlympusLiveViewFrame>();
    // Stays 0 if no JPEG size record follows, and create() then rejects any non-empty image.
    expectedJPEGLength = 0;
    const qsizetype end = header.size();
    qsizetype at = 4;
    // Each record needs its 4-byte head and its data inside the area.
    while (at + 4 <= end) {
        const quint16 identifier = u16(header, at), words = u16(header, at + 2);
        // A record with no data still advances by its 4-byte head, so the loop always moves
        // forward.
        const qsizetype next = at + 4 + 4 * qsizetype(words);
        if (next > end) {
            TWL_LOG_ERROR(QStringLiteral("Record %1 runs past the header extension").arg(identifier));
            return nullptr;
        }
        if (!frame->applyRecord(identifier, words, header.mid(at + 4, 4 * qsizetype(words)), expectedJPEGLength))
            return nullptr;
        at = next;
    }
    return frame;
}

std::shared_ptr<TWLOlympusLiveViewFrame> TWLOlympusLiveViewFrame::create(const TWLOlympusRTPPacketCollection& collection,
                                                                         bool decodeImage) {
    if (!collection.isComplete()) return nullptr;
    quint32 expectedLength = 0;
    auto frame = readHeaderExtension(collection.startPacket().extensionHeader, expectedLength);
    if (!frame) return nullptr;
    const auto jpeg = collection.generateCompleteDataPayload();
    // Catches a payload that is shorter or longer than the camera announced before any decoding is
    // tried.
    if (!jpeg || quint64(jpeg->size()) != expectedLength) return nullptr;
    frame->dateProduced_ = platform::Clock::shared().currentDate();
    frame->rawPixelData_ = *jpeg;
    if (decodeImage) {
        frame->image_ = nonLazyImageFromJPGData(*jpeg);
        if (frame->image_.isNull()) return nullptr;
        frame->rawPixelSize_ = QSizeF(frame->image_.size());
    } else {
        // Without decoding, only the dimensions are obtained from the JPEG and image_ is not set;
        // an empty size is the failure sign here.
        frame->rawPixelSize_ = imageSizeFromJPGData(*jpeg);
        if (frame->rawPixelSize_.isEmpty()) return nullptr;
    }
    // The geometry below derives from rawPixelSize_, so it has to come after both branches have
    // set it.
    frame->rawPixelCropRect_ = QRectF(QPointF(0, 0), frame->rawPixelSize_);
    frame->aspect_ = frame->rawPixelSize_;
    frame->imageFrameInAspect_ = QRectF(QPointF(0, 0), frame->aspect_);
    frame->naturalImageSize_ = frame->rawPixelSize_;
    frame->requiresImageResizeToAvoidDistortion_ = false;
    const auto format = createFormatDescriptionForJPEGImageOfSize(frame->rawPixelSize_);
    if (!format) return nullptr;
    frame->rawPixelFormatDescription_ = *format;
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    return frame;
}

QString TWLOlympusLiveViewFrame::description() const {
    return QStringLiteral("<TWLOlympusLiveViewFrame: 0x%1>: Aspect: %2x%3, orientation: %4, roll: %5")
        .arg(quintptr(this), 0, 16)
        .arg(aspect_.width())
        .arg(aspect_.height())
        .arg(quint64(orientation_))
        .arg(rollAngle_, 0, 'f', 2);
}

}  // namespace TarnwellCore
