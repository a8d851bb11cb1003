/*
 * Converts a photo layer to and from its stored document, common layer fields first, then the
 * image path and the fitting.
 */
#include "model/PhotoLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

PhotoLayer PhotoLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    PhotoLayer layer;
    layer.decodeCommon(r);
    // A layer without an image path still reads, while the fitting below has to be there.
    layer.storagePath = r.optional<QString>(QStringLiteral("storagePath"));
    layer.resizingBehavior = r.required<LayerResizingBehavior>(QStringLiteral("resizingBehavior"));
    return layer;
}

QVariantMap PhotoLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    w.setIfPresent(QStringLiteral("storagePath"), storagePath);
    w.set(QStringLiteral("resizingBehavior"), resizingBehavior);
    return w.take();
}

}  // namespace tolva
