#pragma once
// Something that did not work fully although the connection succeeded.

#include "TarnwellCore/Core/TWLCameraConnectionWarningCategory.h"
#include "TarnwellCore/Core/TWLCameraConnectionWarningType.h"

namespace TarnwellCore {

class TWLCameraConnectionWarning {
public:
    TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory category, TWLCameraConnectionWarningType type)
        : category(category), type(type) {}

    TWLCameraConnectionWarningCategory category;
    TWLCameraConnectionWarningType type;

    // "<object>: Category: misc, Type: clock sync failed".
    QString description() const;

    friend bool operator==(const TWLCameraConnectionWarning&, const TWLCameraConnectionWarning&) = default;
};

}  // namespace TarnwellCore
