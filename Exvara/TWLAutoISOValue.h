/*
 * Stands in for an ISO setting without a number, giving fixed answers in place of ones derived
 * from stops. Its archive holds no data beyond the type tag, so decode ignores its argument.
 */
#pragma once
// Automatic ISO: no determinate sensitivity.

#include "Exvara/TWLISOValue.h"

namespace Exvara {

class TWLAutoISOValue : public TWLISOValue {
public:
    // The base needs stops, but these carry no meaning; check isDeterminate() before using them.
    TWLAutoISOValue() : TWLISOValue(TWLExposureStops()) {}

    bool isDeterminate() const override { return false; }
    QString indeterminateName() const override { return QStringLiteral("Auto"); }
    // 0 means no number here, not a sensitivity to calculate with.
    unsigned numericISOValue() const override { return 0; }
    QString localizedDisplayValue() const override { return QStringLiteral("Auto"); }
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override { return std::make_shared<TWLAutoISOValue>(*this); }
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLAutoISOValue"); }
    void encodeWithCoder(QJsonObject&) const override {}

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject&) { return std::make_shared<TWLAutoISOValue>(); }
};

}  // namespace Exvara
