#pragma once
// A colour as cloud documents store it: a keyed document with the one key
// "hex", holding the text that hexString() (support/ColorHelpers.h) writes.

#include "model/DecodingError.h"
#include "support/ColorHelpers.h"

#include <QColor>
#include <QVariantMap>
#include <optional>

namespace tolva {

class Color {
public:
    // Also a DecodingError, so that a layer with a bad colour fails to read
    // like any other malformed value.
    class EncoderError : public DecodingError {
    public:
        enum class Case { couldNotEncodeColor, couldNotDecodeColor };
        explicit EncoderError(Case which);
        Case which() const { return which_; }
        bool operator==(const EncoderError& o) const { return which_ == o.which_; }

    private:
        Case which_;
    };

    Color() = default;
    explicit Color(QColor value) : value_(std::move(value)) {}

    const QColor& value() const { return value_; }

    static Color decode(const QVariantMap& document);
    QVariantMap encode() const;

    // Equal when both write the same text.
    bool operator==(const Color& o) const { return hexString(value_) == hexString(o.value_); }

private:
    QColor value_ = QColor(Qt::black);
};

}  // namespace tolva
