/*
 * Turns a layer's fractional frame into canvas pixels and moves the keys shared by all kinds
 * between a layer and its document. A kind's decode calls decodeCommon before it reads keys of its
 * own, and its encode calls encodeCommon first. The geometry methods only read the optional
 * fields, so an unset one falls back at the time of use and stays unset when saved.
 */
#include "model/Layer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored Layer, read and written alike.
namespace Keys {
const QString type = QStringLiteral("type");
const QString origin = QStringLiteral("origin");
const QString size = QStringLiteral("size");
const QString alpha = QStringLiteral("alpha");
const QString rotation = QStringLiteral("rotation");
const QString name = QStringLiteral("name");
}  // namespace Keys
}  // namespace

// Nothing is clamped: a size of 0.5 by 0.25 on a 1200 by 800 canvas gives 600 by 200, and
// fractions above 1 reach past the canvas.
QSizeF Layer::pixelSize(const QSizeF& canvas) const {
    if (!size) return canvas;
    return QSizeF(canvas.width() * size->width(), canvas.height() * size->height());
}

QPointF Layer::pixelOrigin(const QSizeF& canvas) const {
    if (!origin) return QPointF(0, 0);
    return QPointF(canvas.width() * origin->x(), canvas.height() * origin->y());
}

// QTransform applies the last added operation to a point first, so translate must come before
// rotate for the turn to happen about the frame's corner. On a 1000 by 500 canvas with origin
// (0.1, 0.2) and rotation 90, the point (10, 0) turns to (0, 10) and lands at (100, 110).
QTransform Layer::canvasTransform(const QSizeF& canvas) const {
    const QPointF corner = pixelOrigin(canvas);
    QTransform t;
    t.translate(corner.x(), corner.y());
    // With y growing downwards a positive angle turns clockwise on screen.
    if (rotation) t.rotate(*rotation);
    return t;
}

void Layer::decodeCommon(const DocumentReader& r) {
    const LayerType stored = r.required<LayerType>(Keys::type);
    // Checked before any field is assigned, so a document of another kind throws and leaves this
    // layer as it was.
    if (stored != type())
        throw DecodingError(DecodingError::Kind::dataCorrupted, Keys::type,
                            QStringLiteral("a ") + rawValue(stored) + QStringLiteral(" layer read as ") + rawValue(type()));
    origin = r.optional<QPointF>(Keys::origin);
    size = r.optional<QSizeF>(Keys::size);
    alpha = r.optional<double>(Keys::alpha);
    rotation = r.optional<double>(Keys::rotation);
    name = r.optional<QString>(Keys::name);
}

void Layer::encodeCommon(DocumentWriter& w) const {
    // The kind comes from the virtual type(), not from a stored field, so it matches the check in
    // decodeCommon when read back.
    w.set(Keys::type, type());
    w.setIfPresent(Keys::origin, origin);
    w.setIfPresent(Keys::size, size);
    w.setIfPresent(Keys::alpha, alpha);
    w.setIfPresent(Keys::rotation, rotation);
    w.setIfPresent(Keys::name, name);
}

}  // namespace tolva
