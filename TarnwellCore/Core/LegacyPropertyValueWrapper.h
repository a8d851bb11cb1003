#pragma once
// A camera's raw property value with its display text and common value.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"

namespace TarnwellCore {

class LegacyPropertyValueWrapper : public TWLPropertyValue {
public:
    LegacyPropertyValueWrapper(QVariant opaqueValue, QString localizedDisplayValue, int64_t commonValue)
        : opaqueValue_(std::move(opaqueValue)), localizedDisplayValue_(std::move(localizedDisplayValue)),
          commonValue_(commonValue) {}

    // The common value of a raw value of the (underlying) identifier; -1 when none.
    static int64_t commonValueFor(TWLPropertyIdentifier underlyingIdentifier, const QVariant& rawValue);

    int64_t commonValue() const override { return commonValue_; }
    QString localizedDisplayValue() const override { return localizedDisplayValue_; }
    // The display text, or the raw value's printed form without one.
    QString stringValue() const override;
    QVariant opaqueValue() const override { return opaqueValue_; }
    // Another value wrapper with an equal raw value.
    bool isEqual(const TWLPropertyValue& other) const override;

private:
    const QVariant opaqueValue_;
    const QString localizedDisplayValue_;
    const int64_t commonValue_;
};

}  // namespace TarnwellCore
