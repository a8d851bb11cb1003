/*
 * Adds a colour to the common layer fields, with hooks that read and write just that colour;
 * equality needs both parts to match.
 */
#pragma once
// Fills its frame with a colour.

#include "model/Color.h"
#include "model/Layer.h"

namespace tolva {

struct ColorLayer : LayerOfKind<ColorLayer, LayerType::color> {
    Color color;

    void decodeOwn(const DocumentReader& r) { color = r.required<Color>(QStringLiteral("color")); }
    void encodeOwn(DocumentWriter& w) const { w.set(QStringLiteral("color"), color); }

    bool operator==(const ColorLayer& o) const { return commonEqual(o) && color == o.color; }
};

}  // namespace tolva
