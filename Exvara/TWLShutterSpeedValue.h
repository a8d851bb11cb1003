#pragma once
// A shutter speed as stops from one second (2 s is +1, 1/2 s is -1).

#include "Exvara/TWLExposureValue.h"

namespace Exvara {

class TWLShutterSpeedValue : public TWLExposureValue {
public:
    // For subclasses; the factories below check the range.
    explicit TWLShutterSpeedValue(TWLExposureStops stopsFromASecond) : TWLExposureValue(stopsFromASecond) {}

    // None outside 1/65536 s to 4096 s.
    static std::shared_ptr<TWLShutterSpeedValue> initWithStopsFromASecond(TWLExposureStops stops);
    // The nearest standard speed to `seconds`; none when not positive or out of range.
    static std::shared_ptr<TWLShutterSpeedValue> initWithApproximateDuration(double seconds);
    static std::shared_ptr<TWLShutterSpeedValue> automaticShutterSpeed();
    static std::shared_ptr<TWLShutterSpeedValue> bulbShutterSpeed();
    static bool stopsInRange(TWLExposureStops stops);
    // The n with which a short speed at `stops` is written 1/n (1/125 s gives 125).
    static unsigned significantFractionIntegerForStopsFromASecond(TWLExposureStops stops);

    TWLExposureStops stopsFromASecond() const { return exposureStops(); }
    // The standard duration in seconds (-7 stops is 1/125 s); 0 when indeterminate.
    double approximateTimeInterval() const;
    // The standard speed as a fraction of seconds: 1/125, 3/10, 13/10, 30/1; 0/0 when indeterminate.
    unsigned upperFractionalValue() const;
    unsigned lowerFractionalValue() const;
    virtual bool isBulb() const { return false; }
    virtual bool isAutomatic() const { return false; }

    Kind kind() const override { return Kind::ShutterSpeed; }
    QString succinctDescription() const override { return localizedDisplayValue(); }
    QString localizedDisplayValue() const override;   // "1/125", "0.3\"", "30\""
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLShutterSpeedValue"); }

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject& coder);

protected:
    std::shared_ptr<TWLExposureValue> makeWithStops(TWLExposureStops stops) const override;

private:
    struct Fraction {
        unsigned upper;
        unsigned lower;
    };
    static Fraction standardFraction(TWLExposureStops stops);
};

}  // namespace Exvara
