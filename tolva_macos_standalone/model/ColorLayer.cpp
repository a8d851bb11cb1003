/*
 * Reads and writes a colour layer as a keyed document, the fields shared with other layers first
 * and then its own required color.
 */
#include "model/ColorLayer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

ColorLayer ColorLayer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    ColorLayer layer;
    layer.decodeCommon(r);
    layer.color = r.required<Color>(QStringLiteral("color"));
    return layer;
}

QVariantMap ColorLayer::encode() const {
    DocumentWriter w;
    encodeCommon(w);
    w.set(QStringLiteral("color"), color);
    return w.take();
}

}  // namespace tolva
