/*
 * Stores a video layer as the fields shared by layers plus "storagePath"; decode() and encode()
 * must spell that key alike, or saved paths would not be found again.
 */
#include "model/VideoLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

VideoLayer VideoLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    VideoLayer layer;
    layer.decodeCommon(r);
    layer.storagePath = r.optional<QString>(QStringLiteral("storagePath"));
    return layer;
}

QVariantMap VideoLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    w.setIfPresent(QStringLiteral("storagePath"), storagePath);
    return w.take();
}

}  // namespace tolva
