#include "model/Layer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

QSizeF Layer::pixelSize(const QSizeF& canvas) const {
    if (!size) return canvas;
    return QSizeF(canvas.width() * size->width(), canvas.height() * size->height());
}

QPointF Layer::pixelOrigin(const QSizeF& canvas) const {
    if (!origin) return QPointF(0, 0);
    return QPointF(canvas.width() * origin->x(), canvas.height() * origin->y());
}

QTransform Layer::canvasTransform(const QSizeF& canvas) const {
    const QPointF corner = pixelOrigin(canvas);
    QTransform t;
    t.translate(corner.x(), corner.y());
    // With y growing downwards a positive angle turns clockwise on screen.
    if (rotation) t.rotate(*rotation);
    return t;
}

void Layer::decodeCommon(const DocumentReader& r) {
    const LayerType stored = r.required<LayerType>(QStringLiteral("type"));
    if (stored != type())
        throw DecodingError(DecodingError::Kind::dataCorrupted, QStringLiteral("type"),
                            QStringLiteral("a ") + rawValue(stored) + QStringLiteral(" layer read as ") + rawValue(type()));
    origin = r.optional<QPointF>(QStringLiteral("origin"));
    size = r.optional<QSizeF>(QStringLiteral("size"));
    alpha = r.optional<double>(QStringLiteral("alpha"));
    rotation = r.optional<double>(QStringLiteral("rotation"));
    name = r.optional<QString>(QStringLiteral("name"));
}

void Layer::encodeCommon(DocumentWriter& w) const {
    w.set(QStringLiteral("type"), type());
    w.setIfPresent(QStringLiteral("origin"), origin);
    w.setIfPresent(QStringLiteral("size"), size);
    w.setIfPresent(QStringLiteral("alpha"), alpha);
    w.setIfPresent(QStringLiteral("rotation"), rotation);
    w.setIfPresent(QStringLiteral("name"), name);
}

}  // namespace tolva
