/*
 * Turns one placeholder of a command template into a typed value, and that value into the bytes of
 * a write. make splits the spec into kind and name and takes the next text from the caller's list;
 * readValue then picks the variant alternative for the kind and the text to show for it.
 * commandData later visits the variant and lets the profile choose between decimal text and raw
 * big-endian bytes. Each successful split uses up one list entry, so placeholders must be made in
 * the order of their values.
 */
#include "peripherals/TolvaDeviceStateCommandVariable.h"

#include "peripherals/TolvaDeviceProfileDoc.h"
#include "support/ColorHelpers.h"

#include <QtEndian>
#include <limits>

namespace tolva {

namespace {

using Var = TolvaDeviceStateCommandVariable;

// The most significant byte comes first whatever the host's byte order: 0x01020304 gives 01 02 03
// 04. The colour and range kinds below index into this order.
QByteArray bigEndian32(std::uint32_t value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray bigEndian16(std::uint16_t value) {
    QByteArray out(2, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray decimal(std::uint64_t value) { return QByteArray::number(static_cast<qulonglong>(value)); }

QColor colorOfBytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return QColor::fromRgbF(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

QString colorText(const QColor& color, const QString& fallback) { return hexString(color).value_or(fallback); }

// Missing padding is added before decoding, so "TQ" is read as "TQ==" and gives the single byte
// "M". Any decoding error rejects the whole text rather than returning the part that was read.
std::optional<QByteArray> strictBase64(QString text) {
    while (text.size() % 4 != 0) text.append(QLatin1Char('='));
    // toLatin1 has no defined result for characters outside Latin-1, so non-ASCII text is refused
    // before the conversion.
    for (const QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

// Gives none for an unknown kind as well as for text that does not fit its kind. shown starts as
// the raw text, and the colour and range branches replace it with a readable form.
std::optional<Var::VariableValue> readValue(const QString& kind, const QString& text, QString& shown) {
    shown = text;
    if (kind == QLatin1String("uint8")) {
        if (auto n = parseDecimal(text, 0xff)) return Var::Uint8{static_cast<std::uint8_t>(*n)};
    } else if (kind == QLatin1String("uint16")) {
        if (auto n = parseDecimal(text, 0xffff)) return Var::Uint16{static_cast<std::uint16_t>(*n)};
    } else if (kind == QLatin1String("uint32")) {
        if (auto n = parseDecimal(text, 0xffffffffu)) return Var::Uint32{static_cast<std::uint32_t>(*n)};
    } else if (kind == QLatin1String("string")) {
        return Var::String{text};
    } else if (kind == QLatin1String("b64Data")) {
        if (auto bytes = strictBase64(text)) return Var::B64Data{*bytes};
    } else if (kind == QLatin1String("uint32Color")) {
        if (auto n = parseDecimal(text, 0xffffffffu)) {
            // The top three bytes are red, green and blue. 4278190335 is 0xFF0000FF, so the colour
            // is pure red; the last byte plays no part in the colour but stays in the bytes to be
            // written.
            const QByteArray bytes = bigEndian32(static_cast<std::uint32_t>(*n));
            const QColor color = colorOfBytes(std::uint8_t(bytes[0]), std::uint8_t(bytes[1]), std::uint8_t(bytes[2]));
            shown = colorText(color, text);
            return Var::Uint32Color{bytes, color};
        }
    } else if (kind == QLatin1String("uint32RangeUint8")) {
        if (auto n = parseDecimal(text, 0xffffffffu)) {
            const QByteArray bytes = bigEndian32(static_cast<std::uint32_t>(*n));
            // The top byte is the value shown, while all four bytes are kept for a raw write:
            // 2147483648 is 0x80000000 and shows as 128.
            const auto first = static_cast<std::uint8_t>(bytes[0]);
            shown = QString::number(first);
            return Var::Uint32RangeUint8{bytes, first};
        }
    } else if (kind == QLatin1String("stringColorTuple")) {
        QString stripped = text;
        // "(255, 128, 0)" becomes "255,128,0". Pieces that are not numbers are skipped, numbers
        // after the third are ignored, and fewer than three give none. The variant keeps the
        // original text, brackets and spaces included, because that is what gets written.
        stripped.remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(' '));
        QList<float> numbers;
        for (const QString& piece : stripped.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const float f = piece.toFloat(&ok);
            if (ok) numbers.append(f);
        }
        if (numbers.size() >= 3) {
            const QColor color = QColor::fromRgbF(numbers[0] / 255.0f, numbers[1] / 255.0f, numbers[2] / 255.0f, 1.0f);
            shown = colorText(color, text);
            return Var::StringColorTuple{text, color};
        }
    } else if (kind == QLatin1String("hexcolor")) {
        if (auto color = colorFromHexString(text)) return Var::HexColor{*color};
    }
    return std::nullopt;
}

}  // namespace

// Reads digit by digit and gives none for empty text, a lone sign or any other character. Leading
// zeros are accepted, so "007" is 7.
std::optional<std::uint64_t> parseDecimal(const QString& text, std::uint64_t max) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checking after each digit stops the loop before the number can grow far: with max 255,
        // "256" goes 2, 25, 256 and fails there. The callers here pass at most 0xffffffff, which
        // keeps the next multiplication well inside 64 bits.
        if (value > max) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

std::optional<TolvaDeviceStateCommandVariable> TolvaDeviceStateCommandVariable::make(const QString& spec,
                                                                                     QStringList& values) {
    if (values.isEmpty()) return std::nullopt;
    qsizetype start = 0;
    while (start < spec.size() && spec[start] == QLatin1Char('-')) ++start;
    // Leading hyphens are skipped and the next one splits the spec, so "uint8-led-red" has kind
    // "uint8" and name "led-red". A spec without that hyphen, or with nothing after it, fails
    // before a value is taken.
    const qsizetype hyphen = spec.indexOf(QLatin1Char('-'), start);
    if (hyphen < 0 || hyphen + 1 >= spec.size()) return std::nullopt;
    const QString kind = spec.mid(start, hyphen - start);
    const QString name = spec.mid(hyphen + 1);
    // From here on the value is used up, even if it then turns out not to fit the kind.
    const QString text = values.takeFirst();
    QString shown;
    auto value = readValue(kind, text, shown);
    if (!value) return std::nullopt;
    return TolvaDeviceStateCommandVariable{std::move(*value), shown, name};
}

// With writesOnlyStrings a Uint16 of 258 is written as the text "258", otherwise as the bytes 01
// 02. String, B64Data, Uint32Color and StringColorTuple give the same bytes in both modes.
QByteArray TolvaDeviceStateCommandVariable::commandData(const TolvaDeviceProfileDoc& profile, const QByteArray&) const {
    const bool strings = profile.writesOnlyStrings;
    return std::visit(
        [&](const auto& v) -> QByteArray {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Uint8>) return strings ? decimal(v.value) : QByteArray(1, char(v.value));
            else if constexpr (std::is_same_v<T, Uint16>) return strings ? decimal(v.value) : bigEndian16(v.value);
            else if constexpr (std::is_same_v<T, Uint32>) return strings ? decimal(v.value) : bigEndian32(v.value);
            else if constexpr (std::is_same_v<T, String>) return v.text.toUtf8();
            else if constexpr (std::is_same_v<T, B64Data>) return v.bytes;
            else if constexpr (std::is_same_v<T, Uint32Color>) return v.bytes;
            else if constexpr (std::is_same_v<T, Uint32RangeUint8>) return strings ? decimal(v.value) : v.bytes;
            else if constexpr (std::is_same_v<T, StringColorTuple>) return v.text.toUtf8();
            else {
                // Raw mode: red, green, blue and, when given, alpha as bytes.
                if (strings) return valueString.toUtf8();
                QByteArray out;
                out.append(char(v.color.red())).append(char(v.color.green())).append(char(v.color.blue()));
                // For this kind valueString is still the text as given. Nine characters, such as a
                // # with eight hex digits, add the alpha byte; any other length writes three
                // bytes.
                if (valueString.size() == 9) out.append(char(v.color.alpha()));
                return out;
            }
        },
        value);
}

}  // namespace tolva
