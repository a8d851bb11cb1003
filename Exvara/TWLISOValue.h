#pragma once
// An ISO sensitivity as stops from ISO 100 (ISO 200 is +1).

#include "Exvara/TWLExposureValue.h"

namespace Exvara {

class TWLISOValue : public TWLExposureValue {
public:
    // For subclasses; the factories below check the range.
    explicit TWLISOValue(TWLExposureStops stopsFromISO100) : TWLExposureValue(stopsFromISO100) {}

    // None outside ISO 6 to about ISO 100 million.
    static std::shared_ptr<TWLISOValue> initWithStopsFromISO100(TWLExposureStops stops);
    // The nearest standard ISO to `iso`; none for 0 or out of range.
    static std::shared_ptr<TWLISOValue> initWithNumericISOValue(double iso);
    static std::shared_ptr<TWLISOValue> automaticISO();
    static std::shared_ptr<TWLISOValue> ISO100();
    static bool stopsInRange(TWLExposureStops stops);

    TWLExposureStops stopsFromISO100() const { return exposureStops(); }
    // The standard ISO number (ISO 100 + 1/3 stop is 125); 0 when automatic.
    virtual unsigned numericISOValue() const;

    Kind kind() const override { return Kind::ISO; }
    QString succinctDescription() const override;      // "ISO 125"
    QString localizedDisplayValue() const override;    // "125"
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLISOValue"); }

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject& coder);

protected:
    std::shared_ptr<TWLExposureValue> makeWithStops(TWLExposureStops stops) const override;
};

}  // namespace Exvara
