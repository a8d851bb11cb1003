#pragma once
// The live camera picture.

#include "model/Layer.h"

namespace tolva {

struct LiveviewLayer : Layer {
    LayerType type() const override { return LayerType::liveview; }

    static LiveviewLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const LiveviewLayer& o) const { return commonEqual(o); }
};

}  // namespace tolva
