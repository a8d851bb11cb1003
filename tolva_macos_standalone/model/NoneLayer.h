#pragma once
// A layer of geometry only (also a guest's placed sticker).

#include "model/Layer.h"

namespace tolva {

struct NoneLayer : Layer {
    LayerType type() const override { return LayerType::none; }

    static NoneLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const NoneLayer& o) const { return commonEqual(o); }
};

}  // namespace tolva
