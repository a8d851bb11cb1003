#pragma once
// One typed placeholder of a command template ("{{uint8-red}}") with the
// value text it took, and the bytes it contributes to a write.

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

namespace tolva {

struct TolvaDeviceProfileDoc;

class TolvaDeviceStateCommandVariable {
public:
    struct HexColor { QColor color; };
    struct Uint8 { std::uint8_t value; };
    struct Uint16 { std::uint16_t value; };
    struct Uint32 { std::uint32_t value; };
    struct String { QString text; };
    struct B64Data { QByteArray bytes; };
    struct Uint32Color { QByteArray bytes; QColor color; };
    struct Uint32RangeUint8 { QByteArray bytes; std::uint8_t value; };
    struct StringColorTuple { QString text; QColor color; };
    using VariableValue =
        std::variant<HexColor, Uint8, Uint16, Uint32, String, B64Data, Uint32Color, Uint32RangeUint8, StringColorTuple>;

    // Takes the first of `values` once the spec names a kind and a name; none
    // when no value is left, the spec is malformed or the value does not read.
    static std::optional<TolvaDeviceStateCommandVariable> make(const QString& spec, QStringList& values);

    QByteArray commandData(const TolvaDeviceProfileDoc& profile, const QByteArray& fallback) const;

    VariableValue value;
    QString valueString;
    QString name;
};

// Strict decimal: optional "+", digits only ("-" only before zeros), within max.
std::optional<std::uint64_t> parseDecimal(const QString& text, std::uint64_t max);

}  // namespace tolva
