#pragma once
// Fujifilm's encodings of the exposure values. ISO: low 16 bits the number,
// high 16 bits flags (0x4000 emulated, 0x8000 automatic capped at the number;
// 0xFFFFFFFF automatic without cap). Shutter speed: 0xFFFFFFFF automatic;
// otherwise x = low 24 bits, 1000 / x seconds when the top byte is 0x80,
// else x / 1000 seconds. Aperture: the f-number x 100. Exposure compensation:
// signed thousandths of a stop in 16 bits.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QByteArray>
#include <optional>

namespace TarnwellCore {

class FujiInterop {
public:
    static constexpr quint32 automaticRawValue = 0xFFFFFFFF;
    static constexpr quint16 emulatedISOFlag = 0x4000;
    static constexpr quint16 automaticISOFlag = 0x8000;
    static constexpr quint16 uncappedAutomaticISO = 1600;
    static constexpr quint32 fractionalShutterFlag = 0x80000000;

    // Never none for a raw value Exvara can hold; none for an ISO number it cannot.
    static std::shared_ptr<Exvara::TWLISOValue> isoValue(quint32 raw);
    // None for none, for x = 0 and for durations Exvara cannot hold.
    static std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeedValue(std::optional<quint32> raw);
    static std::shared_ptr<Exvara::TWLApertureValue> apertureValue(quint32 raw);
    // None for raw values above 0xFFFF.
    static std::shared_ptr<Exvara::TWLExposureCompensationValue> exposureCompensationValue(quint32 raw);

    // The bytes written for an exposure value or a FujiInteroperableValue;
    // none for anything else.
    static std::optional<QByteArray> rawFujiValue(const Exvara::TWLUniversalPropertyValue& value);
    static QByteArray rawFujiValue(const Exvara::TWLISOValue& value);
    static QByteArray rawFujiValue(const Exvara::TWLShutterSpeedValue& value);
    static QByteArray rawFujiValue(const Exvara::TWLApertureValue& value);
    static QByteArray rawFujiValue(const Exvara::TWLExposureCompensationValue& value);
};

}  // namespace TarnwellCore
