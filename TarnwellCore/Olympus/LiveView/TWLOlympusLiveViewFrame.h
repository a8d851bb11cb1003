#pragma once
// A live-view frame of an Olympus camera from one completed RTP packet
// collection: the JPEG (decoded or only measured) and the camera's state
// from the start packet's header-extension records (exposure values and
// their ranges, lens, focus mode, battery, card, orientation, level, AF area).

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Olympus/LiveView/TWLOlympusRTPPacketCollection.h"

#include <memory>

namespace TarnwellCore {

class TWLOlympusLiveViewFrame : public TWLLiveViewFrameMaths {
public:
    // The library's marker for an unknown value.
    static constexpr quint64 unknownValue = quint64(INT64_MAX);

    // None for an incomplete collection, a malformed extension or record, a
    // JPEG of another length than its record says, or one that does not
    // decode (or measure) to a size.
    static std::shared_ptr<TWLOlympusLiveViewFrame> create(const TWLOlympusRTPPacketCollection& collection, bool decodeImage);
    // The camera state of a header extension alone (none when malformed);
    // the expected JPEG length is written.
    static std::shared_ptr<TWLOlympusLiveViewFrame> readHeaderExtension(const QByteArray& extensionHeader,
                                                                        quint32& expectedJPEGLength);
    // 0, 1, 2: single AF, continuous AF, manual; else unknown.
    static quint64 universalFocusModeFromOlympusFocusMode(quint16 mode);

    std::shared_ptr<TWLCameraLiveViewFrame> copy() const override { return std::make_shared<TWLOlympusLiveViewFrame>(*this); }
    QString description() const;

    bool hasAutoExposureWarning = false, hasMeteringWarning = false;
    quint64 lensMinimumFocalLength = 0, lensCurrentFocalLength = 0, lensMaximumFocalLength = 0;
    quint64 focusMode = unknownValue;
    quint64 batteryLevel = unknownValue;
    quint64 imagesRemainingOnCard = 0;
    bool cardIsFull = false, cardIsWriting = false;
    std::shared_ptr<Exvara::TWLISOValue> currentISOValue;
    std::shared_ptr<Exvara::TWLApertureValue> currentApertureValue, minimumApertureValue, maximumApertureValue;
    std::shared_ptr<Exvara::TWLShutterSpeedValue> currentShutterSpeed, minimumShutterSpeed, maximumShutterSpeed;
    std::shared_ptr<Exvara::TWLExposureCompensationValue> currentExposureCompensation, minimumExposureCompensation,
        maximumExposureCompensation;

    TWLOlympusLiveViewFrame() = default;

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<TWLOlympusLiveViewFrame>(); }

private:
    // False for a record of the wrong length.
    bool applyRecord(quint16 identifier, quint16 words, const QByteArray& data, quint32& expectedJPEGLength);
};

}  // namespace TarnwellCore
