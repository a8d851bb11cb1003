/*
 * Reads and writes a live-view layer, which has no keys beyond the common ones, so decodeCommon
 * and encodeCommon do all the work.
 */
#include "model/LiveviewLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

LiveviewLayer LiveviewLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    LiveviewLayer layer;
    layer.decodeCommon(r);
    return layer;
}

QVariantMap LiveviewLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    return w.take();
}

}  // namespace tolva
