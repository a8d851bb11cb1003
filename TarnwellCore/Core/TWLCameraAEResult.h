#pragma once
// A camera's last automatic exposure metering: the metered values (each may
// be absent) and whether they lie outside what the camera can set.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QString>
#include <memory>

namespace TarnwellCore {

class TWLCameraAEResult {
public:
    TWLCameraAEResult() = default;
    virtual ~TWLCameraAEResult() = default;

    bool autoExposureClipped = false;
    // The values are immutable, so sharing them is the copy.
    std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeed;
    std::shared_ptr<Exvara::TWLISOValue> ISOValue;
    std::shared_ptr<Exvara::TWLApertureValue> apertureValue;

    virtual std::shared_ptr<TWLCameraAEResult> copy() const;
    // Same class, same flag, and each value equal or both absent.
    virtual bool isEqual(const TWLCameraAEResult& other) const;
    static bool isEqualIncludingNil(const Exvara::TWLUniversalPropertyValue* a, const Exvara::TWLUniversalPropertyValue* b);
    // "<object>: Shutter: 1/125, Aperture: f/5.6, ISO: 400 (Clipped)", or ": No values".
    virtual QString description() const;
};

}  // namespace TarnwellCore
