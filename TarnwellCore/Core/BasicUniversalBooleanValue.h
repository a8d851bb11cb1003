#pragma once
// The on and off values of on/off properties: two shared instances, equal to
// any property value with the same common value (1 on, 0 off).

#include "TarnwellCore/Core/TWLPropertyValue.h"

namespace TarnwellCore {

class BasicUniversalBooleanValue final : public TWLPropertyValue {
public:
    static std::shared_ptr<BasicUniversalBooleanValue> on();
    static std::shared_ptr<BasicUniversalBooleanValue> off();
    static std::shared_ptr<BasicUniversalBooleanValue> valueFor(bool value) { return value ? on() : off(); }

    int64_t commonValue() const override { return value_ ? 1 : 0; }
    QString localizedDisplayValue() const override { return stringValue(); }
    QString stringValue() const override { return value_ ? QStringLiteral("On") : QStringLiteral("Off"); }
    QVariant opaqueValue() const override { return value_; }
    bool isEqual(const TWLPropertyValue& other) const override { return other.commonValue() == commonValue(); }

private:
    explicit BasicUniversalBooleanValue(bool value) : value_(value) {}
    bool value_;
};

}  // namespace TarnwellCore
