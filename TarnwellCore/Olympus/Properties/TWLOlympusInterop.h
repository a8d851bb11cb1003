#pragma once
// The Olympus camera's texts for exposure values and back: ISO ("Auto",
// "Low", "3200"), exposure compensation ("+0.3"), shutter speed ("60",
// "2.5\"", or a named speed such as "Bulb") and aperture ("5.6"). A text that
// names no value gives none; so do zero and negative numbers.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QString>
#include <memory>

namespace TarnwellCore {

class TWLOlympusInterop {
public:
    static std::shared_ptr<Exvara::TWLISOValue> isoFromOlympusValue(const QString& text);
    static QString olympusISOValue(const Exvara::TWLISOValue& value);

    static std::shared_ptr<Exvara::TWLExposureCompensationValue> exposureCompensationFromOlympusValue(const QString& text);
    static QString olympusExposureCompensationValue(const Exvara::TWLExposureCompensationValue& value);

    static std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeedFromOlympusValue(const QString& text);
    static QString olympusShutterSpeedValue(const Exvara::TWLShutterSpeedValue& value);

    static std::shared_ptr<Exvara::TWLApertureValue> apertureFromOlympusValue(const QString& text);
    static QString olympusApertureValue(const Exvara::TWLApertureValue& value);
};

}  // namespace TarnwellCore
