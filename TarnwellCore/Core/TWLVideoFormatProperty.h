#pragma once

#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"

namespace TarnwellCore {

class TWLVideoFormatProperty : public virtual TWLCameraProperty {
public:
    // The current and valid values that are video formats.
    virtual std::shared_ptr<TWLVideoFormatPropertyValue> currentVideoFormatValue() const = 0;
    virtual QList<std::shared_ptr<TWLVideoFormatPropertyValue>> validSettableVideoFormatValues() const = 0;
};

}  // namespace TarnwellCore
