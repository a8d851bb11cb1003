/*
 * Defines the interface through which a recording timer reports its counting mode and seconds, and
 * can be copied and compared.
 */
#pragma once
// A camera's recording timer.

#include "TarnwellCore/Core/TWLVideoTimerType.h"

#include <QString>
#include <memory>

namespace TarnwellCore {

class TWLVideoTimerValue {
public:
    virtual ~TWLVideoTimerValue() = default;
    virtual TWLVideoTimerType type() const = 0;
    virtual double value() const = 0;  // seconds
    virtual std::shared_ptr<TWLVideoTimerValue> copy() const = 0;
    // Compares identity by default: two timers with equal type and value differ unless a subclass
    // overrides this.
    virtual bool isEqual(const TWLVideoTimerValue& other) const { return this == &other; }
    virtual QString description() const = 0;
};

}  // namespace TarnwellCore
