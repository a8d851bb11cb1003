/*
 * Converts a layer without fields of its own, so the common layer fields are the whole document in
 * both directions.
 */
#include "model/NoneLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

NoneLayer NoneLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    NoneLayer layer;
    layer.decodeCommon(r);
    return layer;
}

QVariantMap NoneLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    return w.take();
}

}  // namespace tolva
