#pragma once
// A universal value that knows the form a Canon camera takes it in.

#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"

#include <QVariant>

namespace TarnwellCore {

class TWLCanonInteroperableValue {
public:
    virtual ~TWLCanonInteroperableValue() = default;
    // A number for exposure values, bytes for a video format.
    virtual QVariant rawCanonValue() const = 0;
};

}  // namespace TarnwellCore
