/*
 * Stands in for an aperture with no fixed f-number by overriding what would otherwise read the
 * stops. Nothing but the type tag is archived, and decode builds a fresh value.
 */
#pragma once
// An automatic aperture: chosen by the camera, no determinate f-number.

#include "Exvara/TWLApertureValue.h"

namespace Exvara {

class TWLAutoApertureValue : public TWLApertureValue {
public:
    // The stops are only a placeholder; isDeterminate() being false makes
    // approximateDecimalValue() return 0 instead of reading them.
    TWLAutoApertureValue() : TWLApertureValue(TWLExposureStops()) {}

    bool isDeterminate() const override { return false; }
    QString indeterminateName() const override { return QStringLiteral("Auto"); }
    QString localizedDisplayValue() const override { return QStringLiteral("Auto"); }
    // The inherited copy would produce a determinate aperture.
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<TWLAutoApertureValue>(*this);
    }
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLAutoApertureValue"); }
    void encodeWithCoder(QJsonObject&) const override {}

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject&) {
        return std::make_shared<TWLAutoApertureValue>();
    }
};

}  // namespace Exvara
