#pragma once

#include "TarnwellCore/Core/TWLVideoTimerValue.h"

namespace TarnwellCore {

class TWLBasicVideoTimerValue : public TWLVideoTimerValue {
public:
    TWLBasicVideoTimerValue(TWLVideoTimerType type, double value) : type_(type), value_(value) {}

    TWLVideoTimerType type() const override { return type_; }
    double value() const override { return value_; }
    void setType(TWLVideoTimerType type) { type_ = type; }
    void setValue(double value) { value_ = value; }

    std::shared_ptr<TWLVideoTimerValue> copy() const override;
    // Another basic timer of the same type whose value is within 0.01 s.
    bool isEqual(const TWLVideoTimerValue& other) const override;
    // "<object>: Counting up: 2:5" (whole minutes, then the remaining whole seconds).
    QString description() const override;

private:
    TWLVideoTimerType type_;
    double value_;
};

}  // namespace TarnwellCore
