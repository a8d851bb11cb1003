#pragma once
// What every layer of a template, attract screen or sticker set has: its kind
// and its frame on the owner's canvas. Geometry is in fractions of the canvas
// (sizePixels): `origin` is the top-left corner (y down), `size` the extent,
// `rotation` degrees clockwise about that corner, `alpha` the opacity.

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/LayerType.h"

#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <optional>

namespace tolva {

class Layer {
public:
    virtual ~Layer() = default;

    // The concrete kind; it is also what is written under "type".
    virtual LayerType type() const = 0;

    std::optional<QSizeF> size;
    std::optional<QPointF> origin;
    std::optional<double> alpha;
    std::optional<double> rotation;
    std::optional<QString> name;

    // The frame's size in pixels; the whole canvas without `size`.
    QSizeF pixelSize(const QSizeF& canvas) const;
    // The top-left corner in pixels; the canvas's corner without `origin`.
    QPointF pixelOrigin(const QSizeF& canvas) const;
    // 1 (opaque) without `alpha`.
    double opacity() const { return alpha.value_or(1.0); }
    // Maps the frame's own coordinates (0,0)...(pixelSize) to canvas pixels:
    // the frame turned by `rotation` about its top-left corner, which stays at
    // pixelOrigin.
    QTransform canvasTransform(const QSizeF& canvas) const;

protected:
    Layer() = default;
    Layer(const Layer&) = default;
    Layer& operator=(const Layer&) = default;

    // Reads "type" (which must name this kind) and the common keys.
    void decodeCommon(const DocumentReader& reader);
    void encodeCommon(DocumentWriter& writer) const;
    bool commonEqual(const Layer& o) const {
        return size == o.size && origin == o.origin && alpha == o.alpha && rotation == o.rotation && name == o.name;
    }
};

// The base of each concrete kind: reads and writes the common keys, then the
// kind's own through `decodeOwn(const DocumentReader&)` and
// `encodeOwn(DocumentWriter&) const` when the kind declares them.
template <class Derived, LayerType Kind>
struct LayerOfKind : Layer {
    LayerType type() const override { return Kind; }

    static Derived decode(const QVariantMap& document) {
        const DocumentReader r(document);
        Derived layer;
        layer.decodeCommon(r);
        layer.decodeOwn(r);
        return layer;
    }
    QVariantMap encode() const {
        DocumentWriter w;
        encodeCommon(w);
        static_cast<const Derived*>(this)->encodeOwn(w);
        return w.take();
    }

    void decodeOwn(const DocumentReader&) {}
    void encodeOwn(DocumentWriter&) const {}
};

}  // namespace tolva
