#pragma once
// Sony camera API texts and exposure values, both ways: "AUTO" and ISO
// numbers, "1/250", "0.5\"" and "BULB", f-numbers, and exposure
// compensation as an index in steps (step index 1: thirds, others: halves).
// A value that cannot be told (ISO 0, a zero denominator, f/0) gives none.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLSonyValueInterop {
public:
    static std::shared_ptr<Exvara::TWLISOValue> isoValueWithSonyISOValue(const QString& text);
    static QString sonyISOValue(const Exvara::TWLISOValue& value);

    static std::shared_ptr<Exvara::TWLShutterSpeedValue> shutterSpeedValueWithSonyShutterSpeedValue(const QString& text);
    static QString sonyShutterSpeedValue(const Exvara::TWLShutterSpeedValue& value);

    static std::shared_ptr<Exvara::TWLApertureValue> apertureValueWithSonyApertureValue(const QString& text);
    static QString sonyApertureValue(const Exvara::TWLApertureValue& value);

    static std::shared_ptr<Exvara::TWLExposureCompensationValue> exposureCompensationWithIndex(qint64 index, unsigned stepIndex);
    // Truncated toward zero.
    static qint64 sonyEVIndexInSteps(const Exvara::TWLExposureCompensationValue& value, unsigned stepIndex);

    // The camera's own form of an ISO, shutter-speed or aperture value held
    // in the variant; none for any other value.
    static std::optional<QJsonValue> rawSonyParamsValue(const QVariant& value);

    // A value as the legacy property calls carry it.
    static QVariant variant(const std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>& value);
    static std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> exposureValue(const QVariant& value);
};

}  // namespace TarnwellCore
