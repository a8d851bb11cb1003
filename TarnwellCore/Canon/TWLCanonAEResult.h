/*
 * Pairs exposure values with status bytes and keeps three such pairs as one result. A reading has
 * no setters; to change the result, a whole reading is replaced, which refreshes the derived
 * values that hasAnyValue() looks at. The readings may be null, as they are after default
 * construction.
 */
#pragma once
// A Canon camera's latest auto-exposure result: shutter speed, aperture and
// ISO readings, each with the status the camera gave it (2: clipped).

#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"

namespace TarnwellCore {

class TWLCanonAEResultReading {
public:
    // Only the low byte of the status is kept, so 0x102 is stored as 2 and counts as clipped.
    TWLCanonAEResultReading(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> reading, unsigned status)
        : reading_(std::move(reading)), readingStatus_(quint8(status & 0xFF)) {}
    static constexpr quint8 clippedStatus = 2;
    const std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>& reading() const { return reading_; }
    quint8 readingStatus() const { return readingStatus_; }

private:
    std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> reading_;
    quint8 readingStatus_;
};

using TWLCanonAEResultReadingPtr = std::shared_ptr<const TWLCanonAEResultReading>;

class TWLCanonAEResult : public TWLCameraAEResult {
public:
    TWLCanonAEResult() = default;
    TWLCanonAEResult(TWLCanonAEResultReadingPtr shutterSpeed, TWLCanonAEResultReadingPtr aperture,
                     TWLCanonAEResultReadingPtr iso);

    const TWLCanonAEResultReadingPtr& shutterSpeedReading() const { return shutterSpeedReading_; }
    const TWLCanonAEResultReadingPtr& apertureReading() const { return apertureReading_; }
    const TWLCanonAEResultReadingPtr& isoReading() const { return isoReading_; }
    // Each setter keeps the base's values and the clipped flag in step.
    void setShutterSpeedReading(TWLCanonAEResultReadingPtr reading);
    void setApertureReading(TWLCanonAEResultReadingPtr reading);
    void setIsoReading(TWLCanonAEResultReadingPtr reading);
    // Looks at the derived values, not the readings: a reading whose value is null or of the wrong
    // kind does not count.
    bool hasAnyValue() const { return shutterSpeed || apertureValue || ISOValue; }

    std::shared_ptr<TWLCameraAEResult> copy() const override;

private:
    // Must run after a change to any reading below; otherwise the base's values still describe the
    // old one.
    void update();

    TWLCanonAEResultReadingPtr shutterSpeedReading_;
    TWLCanonAEResultReadingPtr apertureReading_;
    TWLCanonAEResultReadingPtr isoReading_;
};

}  // namespace TarnwellCore
