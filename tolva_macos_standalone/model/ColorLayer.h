#pragma once
// Fills its frame with a colour.

#include "model/Layer.h"
#include "model/Color.h"

namespace tolva {

struct ColorLayer : Layer {
    Color color;

    LayerType type() const override { return LayerType::color; }

    static ColorLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const ColorLayer& o) const { return commonEqual(o) && color == o.color; }
};

}  // namespace tolva
