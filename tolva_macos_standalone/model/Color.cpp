/*
 * Converts a colour to its stored hex text and back. Both directions throw EncoderError when the
 * helper has no result, so a bad colour never becomes a default one silently.
 */
#include "model/Color.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored Color, read and written alike.
namespace Keys {
const QString hex = QStringLiteral("hex");
}  // namespace Keys
}  // namespace

// Both cases become a dataCorrupted error on the hex key, so a handler of DecodingError gets the
// key and reason without knowing this type.
Color::EncoderError::EncoderError(Case which)
    : DecodingError(Kind::dataCorrupted, Keys::hex,
                    which == Case::couldNotEncodeColor ? QStringLiteral("could not encode color")
                                                       : QStringLiteral("could not decode color")),
      which_(which) {}

Color Color::decode(const QVariantMap& document) {
    const QString text = DocumentReader(document).required<QString>(Keys::hex);
    const std::optional<QColor> color = colorFromHexString(text);
    if (!color) throw EncoderError(EncoderError::Case::couldNotDecodeColor);
    return Color(*color);
}

QVariantMap Color::encode() const {
    const std::optional<QString> text = hexString(value_);
    if (!text) throw EncoderError(EncoderError::Case::couldNotEncodeColor);
    DocumentWriter w;
    w.set(Keys::hex, *text);
    return w.take();
}

}  // namespace tolva
