#pragma once

#include "TarnwellCore/Core/TWLCamera.h"

namespace TarnwellCore {

class TWLCameraDiagnostics : public virtual TWLCamera {
public:
    // A report on the camera's state that a user can send to support.
    virtual QByteArray generateDiagnosticsReport() = 0;
};

}  // namespace TarnwellCore
