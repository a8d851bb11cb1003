#pragma once
// A universal value that knows the raw value to write to a Nikon camera.

#include <QVariant>

namespace TarnwellCore {

class TWLNikonInteroperableValue {
public:
    virtual ~TWLNikonInteroperableValue() = default;
    // A number of the width the property takes.
    virtual QVariant rawNikonValue() const = 0;
};

}  // namespace TarnwellCore
