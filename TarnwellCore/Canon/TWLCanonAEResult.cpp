/*
 * Derives the typed exposure values and the clipped flag of an auto-exposure result from its three
 * stored readings. The readings are the source: the constructor and the setters store them, then
 * update() rewrites the derived fields from all three. A copy goes through the same constructor.
 */
#include "TarnwellCore/Canon/TWLCanonAEResult.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

namespace TarnwellCore {

namespace {
template <class T>
std::shared_ptr<T> valueOf(const TWLCanonAEResultReadingPtr& reading) {
    // A null reading, or one holding another kind of value, gives null.
    return reading ? std::dynamic_pointer_cast<T>(reading->reading()) : nullptr;
}
bool clipped(const TWLCanonAEResultReadingPtr& reading) {
    return reading && reading->readingStatus() == TWLCanonAEResultReading::clippedStatus;
}
}  // namespace

TWLCanonAEResult::TWLCanonAEResult(TWLCanonAEResultReadingPtr shutterSpeed, TWLCanonAEResultReadingPtr aperture,
                                   TWLCanonAEResultReadingPtr iso)
    : shutterSpeedReading_(std::move(shutterSpeed)), apertureReading_(std::move(aperture)), isoReading_(std::move(iso)) {
    update();
}

void TWLCanonAEResult::setShutterSpeedReading(TWLCanonAEResultReadingPtr reading) {
    shutterSpeedReading_ = std::move(reading);
    update();
}

void TWLCanonAEResult::setApertureReading(TWLCanonAEResultReadingPtr reading) {
    apertureReading_ = std::move(reading);
    update();
}

void TWLCanonAEResult::setIsoReading(TWLCanonAEResultReadingPtr reading) {
    isoReading_ = std::move(reading);
    update();
}

void TWLCanonAEResult::update() {
    shutterSpeed = valueOf<Exvara::TWLShutterSpeedValue>(shutterSpeedReading_);
    apertureValue = valueOf<Exvara::TWLApertureValue>(apertureReading_);
    ISOValue = valueOf<Exvara::TWLISOValue>(isoReading_);
    // One clipped reading is enough to set the flag, even when its value came out null above.
    autoExposureClipped = clipped(shutterSpeedReading_) || clipped(apertureReading_) || clipped(isoReading_);
}

std::shared_ptr<TWLCameraAEResult> TWLCanonAEResult::copy() const {
    // The copy shares the reading objects, and its derived fields are computed afresh from them.
    return std::make_shared<TWLCanonAEResult>(shutterSpeedReading_, apertureReading_, isoReading_);
}

}  // namespace TarnwellCore
