#pragma once
// The principal class of a plug-in. Its identifier and family are class
// members; a registered entry-point class answers them through its factory.

#include "TarnwellCore/Core/TWLCameraFamily.h"
#include "TarnwellCore/Core/TWLCorePluginRegistration.h"

namespace TarnwellCore {

class TWLCorePluginEntryPoint {
public:
    virtual ~TWLCorePluginEntryPoint() = default;
    virtual void registerPlugin(TWLCorePluginRegistration& registration) = 0;
};

}  // namespace TarnwellCore
