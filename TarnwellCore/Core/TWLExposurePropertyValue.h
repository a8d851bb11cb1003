/*
 * Lets a camera property value be read as a universal exposure value, handed out through a shared
 * pointer.
 */
#pragma once

#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"

namespace TarnwellCore {

class TWLExposurePropertyValue : public virtual TWLPropertyValue {
public:
    virtual std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const = 0;
};

}  // namespace TarnwellCore
