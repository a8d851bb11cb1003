#pragma once
// The live camera picture.

#include "model/Layer.h"

namespace tolva {

struct LiveviewLayer : LayerOfKind<LiveviewLayer, LayerType::liveview> {
    bool operator==(const LiveviewLayer& o) const { return commonEqual(o); }
};

}  // namespace tolva
