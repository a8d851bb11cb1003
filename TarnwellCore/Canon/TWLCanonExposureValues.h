#pragma once
// Canon's exposure encoding on the exposure values: raw codes count eighths
// of a stop from ISO 100 (0x48), one second (0x38), f/8 (0x38) and 0 EV (a
// signed byte); 3, 4 and 5 eighths are a third, a half and two thirds.
// Canon's own automatic shutter and aperture keep the raw value they came
// with, so that they convert back to it.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLAutoApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLIndeterminateShutterSpeedValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Canon/TWLCanonInteroperableValue.h"

#include <optional>

namespace TarnwellCore {

class TWLCanonAutomaticShutterSpeedValue : public Exvara::TWLIndeterminateShutterSpeedValue,
                                           public TWLCanonInteroperableValue {
public:
    TWLCanonAutomaticShutterSpeedValue(QString name, quint32 rawShutterValue)
        : Exvara::TWLIndeterminateShutterSpeedValue(std::move(name)), rawShutterValue_(rawShutterValue) {}
    // Exvara's automatic value when it is not indeterminate, else a Canon one holding `raw`.
    static std::shared_ptr<Exvara::TWLShutterSpeedValue> automaticShutterSpeedWithRawValue(quint32 raw);
    quint32 rawShutterValue() const { return rawShutterValue_; }
    QVariant rawCanonValue() const override { return QVariant::fromValue<quint32>(rawShutterValue_); }
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<TWLCanonAutomaticShutterSpeedValue>(*this);
    }

private:
    quint32 rawShutterValue_;
};

class TWLCanonAutomaticApertureValue : public Exvara::TWLAutoApertureValue, public TWLCanonInteroperableValue {
public:
    explicit TWLCanonAutomaticApertureValue(quint32 rawApertureValue) : rawApertureValue_(rawApertureValue) {}
    static std::shared_ptr<TWLCanonAutomaticApertureValue> automaticApertureWithRawValue(quint32 raw) {
        return std::make_shared<TWLCanonAutomaticApertureValue>(raw);
    }
    quint32 rawApertureValue() const { return rawApertureValue_; }
    // Far outside every real aperture.
    Exvara::TWLExposureStops stopsFromF8() const override {
        return Exvara::TWLExposureStops::stopsFromDecimalValue(-100.0);
    }
    QVariant rawCanonValue() const override { return QVariant::fromValue<quint32>(rawApertureValue_); }
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<TWLCanonAutomaticApertureValue>(*this);
    }

private:
    quint32 rawApertureValue_;
};

class TWLCanonExposureValues {
public:
    // Eighths of a stop (signed) to stops and back.
    static Exvara::TWLExposureStops stopsFromEighths(qint64 eighths);
    static qint64 eighthsFromStops(const Exvara::TWLExposureStops& stops);

    // None where Exvara has no value at that distance.
    static std::shared_ptr<Exvara::TWLISOValue> initWithCanonISOValue(quint32 raw);
    static std::shared_ptr<Exvara::TWLShutterSpeedValue> initWithCanonShutterSpeedValue(quint32 raw);
    static std::shared_ptr<Exvara::TWLApertureValue> initWithCanonApertureValue(quint32 raw);
    static std::shared_ptr<Exvara::TWLExposureCompensationValue> initWithCanonEVValue(quint32 raw);

    static quint32 canonISOValue(const Exvara::TWLISOValue& value);
    static quint32 canonShutterSpeedValue(const Exvara::TWLShutterSpeedValue& value);
    static quint32 canonApertureValue(const Exvara::TWLApertureValue& value);
    static quint32 canonEVValue(const Exvara::TWLExposureCompensationValue& value);

    // The raw value of any Canon-interoperable value: the four exposure kinds
    // and the values adopting TWLCanonInteroperableValue; none otherwise.
    static std::optional<QVariant> rawCanonValue(const Exvara::TWLUniversalPropertyValue& value);
};

}  // namespace TarnwellCore
