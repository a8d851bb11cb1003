/*
 * Converts a media layer to and from its stored document. The fields common to layers go through
 * decodeCommon and encodeCommon first, then the layer's own two.
 */
#include "model/MediaLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

MediaLayer MediaLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    MediaLayer layer;
    layer.decodeCommon(r);
    // Both keys are required, so the header's defaults never stand in for a value left out.
    layer.resizingBehavior = r.required<LayerResizingBehavior>(QStringLiteral("resizingBehavior"));
    layer.order = r.required<qint64>(QStringLiteral("order"));
    return layer;
}

QVariantMap MediaLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    w.set(QStringLiteral("resizingBehavior"), resizingBehavior);
    w.set(QStringLiteral("order"), order);
    return w.take();
}

}  // namespace tolva
