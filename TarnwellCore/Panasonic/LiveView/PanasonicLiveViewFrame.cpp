/*
 * Turns one datagram into a live-view frame. A packet is a 32-byte fixed header, an extended
 * header whose length is declared at offset 30, and a JPEG that fills the rest. The factory checks
 * the lengths, measures or decodes the picture, then passes the bytes in between to the extended
 * parser, which adds orientation, AF rectangles and exposure values. That parser goes only as far
 * as the bytes reach and leaves later fields unset. Wrong lengths throw the frame's own error; a
 * read past the end throws the reader's.
 */
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewAFRect.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/UtilityHelpers/TWLExifHelpers.h"
#include "platform/foundation/Clock.h"

#include <cstdio>

namespace TarnwellCore {

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Null throws without printing a line first.
[[noreturn]] void invalid(const char* line) {
    if (line) say(line);
    throw PanasonicLiveViewFrameError();
}

// Fields at fixed offsets, big-endian.
struct Header {
    // Each read sets its own offset, so reads can come in any order.
    DataReader reader;
    quint16 word(qint64 offset) {
        reader.setOffset(offset);
        return reader.readTwoByteBigEndianUnsignedInt();
    }
    quint8 byte(qint64 offset) {
        reader.setOffset(offset);
        return reader.readOneByteInt<quint8>();
    }
    // Two signed words, the second two bytes after the first. The cast gives the sign: 0xFF00 is
    // read as -256, not 65280.
    PanasonicStopsValue stops(qint64 offset) { return PanasonicStopsValue(qint16(word(offset)), qint16(word(offset + 2))); }
};

}  // namespace

std::shared_ptr<PanasonicLiveViewFrame> PanasonicLiveViewFrame::create(const QByteArray& packet, bool decodeImage) {
    if (packet.size() < 32) invalid("Not even 32 bytes! :(");
    Header outer{DataReader::over(packet)};
    // The declared length counts the whole packet, this word included. Being 16 bits wide, it also
    // limits an accepted packet to 65535 bytes.
    if (outer.word(0) != packet.size()) invalid("Packet length doesn't match header declared length");
    // With 100 at offset 30 the JPEG starts at 132, so a packet of exactly 132 bytes has no JPEG
    // byte and is refused.
    const qsizetype jpegStart = 32 + outer.word(30);
    if (jpegStart >= packet.size()) invalid("Packet length doesn't allow JPEG payload!");

    auto frame = std::make_shared<PanasonicLiveViewFrame>();
    frame->dateProduced_ = platform::Clock::shared().currentDate();
    frame->orientation_ = TWLUniversalOrientation::Landscape;
    frame->rawPixelData_ = packet.mid(jpegStart);
    if (decodeImage) {
        frame->image_ = nonLazyImageFromJPGData(frame->rawPixelData_);
        frame->rawPixelSize_ = frame->image_.isNull() ? QSizeF(0, 0) : QSizeF(frame->image_.size());
    } else {
        frame->rawPixelSize_ = imageSizeFromJPGData(frame->rawPixelData_);
    }
    frame->rawPixelCropRect_ = QRectF(QPointF(0, 0), frame->rawPixelSize_);
    frame->naturalImageSize_ = frame->rawPixelSize_;
    frame->requiresImageResizeToAvoidDistortion_ = false;
    const auto format = createFormatDescriptionForJPEGImageOfSize(frame->rawPixelSize_);
    if (!format) invalid(nullptr);
    frame->rawPixelFormatDescription_ = *format;
    frame->rawPixelFormat_ = TWLLiveViewFramePixelFormat::JPEG;
    // The slice is empty when the word at offset 30 is 0; the parser then returns at once and the
    // frame carries only its picture.
    frame->parseExtendedHeader(packet.mid(32, jpegStart - 32));
    return frame;
}

void PanasonicLiveViewFrame::parseExtendedHeader(const QByteArray& bytes) {
    if (bytes.size() < 17) return;
    Header h{DataReader::over(bytes)};
    const qint64 size = bytes.size();
    h.word(0);
    // The rest is placed relative to this word. With L = 10 and two records, the count is at 15,
    // the records start at 16 and 32, and E is 48.
    const qint64 L = h.word(2);
    // For another L the Landscape set by create stays.
    if (L == 10) orientation_ = TWLExifHelpers::universalOrientationFromExifRotation(h.byte(10));
    h.byte(L + 4);
    const qint64 count = h.byte(L + 5);
    aspect_ = QSizeF(1000, 1000);
    imageFrameInAspect_ = QRectF(0, 0, 1000, 1000);
    QList<std::shared_ptr<TWLCameraLiveViewAFArea>> areas;
    for (qint64 k = 0; k < count; ++k) {
        const qint64 at = L + 6 + 16 * k;
        // The record holds edges, not a size: 400, 300, 600, 500 becomes a 200 x 200 rectangle at
        // (400, 300).
        const double left = h.word(at), top = h.word(at + 2), right = h.word(at + 4), bottom = h.word(at + 6);
        h.byte(at + 15);  // the whole record lies inside the header
        areas.append(std::make_shared<PanasonicLiveViewAFRect>(QRectF(left, top, right - left, bottom - top), false, true));
    }
    afAreas_ = areas;

    const qint64 E = L + 6 + 16 * count;
    // Three pairs of four bytes each. With E = 48 the apertures need 60 bytes and the shutter
    // speeds 72; a shorter header keeps what was already set.
    if (size < E + 12) return TWL_LOG_VERBOSE(QStringLiteral("Header too short - bailing"));
    const auto maxAperture = h.stops(E), minAperture = h.stops(E + 4), currentAperture = h.stops(E + 8);
    maxApertureValue = PanasonicInterop::apertureFromPanasonicStops(maxAperture);
    minApertureValue = PanasonicInterop::apertureFromPanasonicStops(minAperture);
    // 32767 leaves the current aperture unset, while the range above is still filled.
    if (currentAperture.numerator != 32767) currentApertureValue = PanasonicInterop::apertureFromPanasonicStops(currentAperture);

    if (size < E + 24) return TWL_LOG_VERBOSE(QStringLiteral("Header too short - bailing"));
    const auto maxShutter = h.stops(E + 12), minShutter = h.stops(E + 16), currentShutter = h.stops(E + 20);
    maxShutterSpeed = PanasonicInterop::shutterSpeedFromPanasonicStops(maxShutter);
    minShutterSpeed = PanasonicInterop::shutterSpeedFromPanasonicStops(minShutter);
    currentShutterSpeed = currentShutter.numerator == 16384 ? Exvara::TWLShutterSpeedValue::bulbShutterSpeed()
                                                            : PanasonicInterop::shutterSpeedFromPanasonicStops(currentShutter);

    // From here each field tests its own offset, so a missing one doesn't stop the parse.
    if (E + 44 < size) exposureMode = PanasonicExposureMode::fromRawValue(h.byte(E + 44));
    if (E + 59 < size) afMode = panasonicAFModeFromRawValue(h.byte(E + 59));
    if (E + 76 < size) {
        // Thirds of a stop, shifted by five: 12 gives -1, 15 gives 0 and 18 gives +1.
        const double stops = double(qint8(h.byte(E + 76))) / 3.0 - 5.0;
        const auto universal = Exvara::TWLExposureStops::stopsFromDecimalValue(stops);
        lightMeterReading = Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(universal);
        lightMeterReadingIsBeyondBounds = universal.wholeStopsFromZero() >= 3;
    }
    if (E + 79 < size) {
        const qint8 v = qint8(h.byte(E + 79));
        // One is ISO 100 and three more is a full stop: 4 gives (4 - 1) / 3 = 1 stop, ISO 200.
        // Zero and negative bytes leave the ISO unset.
        if (v > 0) currentIso = Exvara::TWLISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops::stopsFromDecimalValue((v - 1) / 3.0));
    }
}

}  // namespace TarnwellCore
