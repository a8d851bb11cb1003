#include "model/Color.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

Color::EncoderError::EncoderError(Case which)
    : DecodingError(Kind::dataCorrupted, QStringLiteral("hex"),
                    which == Case::couldNotEncodeColor ? QStringLiteral("could not encode color")
                                                       : QStringLiteral("could not decode color")),
      which_(which) {}

Color Color::decode(const QVariantMap& document) {
    const QString text = DocumentReader(document).required<QString>(QStringLiteral("hex"));
    const std::optional<QColor> color = colorFromHexString(text);
    if (!color) throw EncoderError(EncoderError::Case::couldNotDecodeColor);
    return Color(*color);
}

QVariantMap Color::encode() const {
    const std::optional<QString> text = hexString(value_);
    if (!text) throw EncoderError(EncoderError::Case::couldNotEncodeColor);
    DocumentWriter w;
    w.set(QStringLiteral("hex"), *text);
    return w.take();
}

}  // namespace tolva
