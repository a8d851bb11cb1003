#pragma once
// A layer of geometry only (also a guest's placed sticker).

#include "model/Layer.h"

namespace tolva {

struct NoneLayer : LayerOfKind<NoneLayer, LayerType::none> {
    bool operator==(const NoneLayer& o) const { return commonEqual(o); }
};

}  // namespace tolva
