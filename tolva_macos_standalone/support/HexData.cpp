/*
 * Turns hexadecimal text into bytes pair by pair; one bad pair discards the whole result.
 */
#include "support/HexData.h"

namespace tolva {

namespace {
int digitValue(QChar c) {
    if (c >= '0' && c <= '9') return c.unicode() - '0';
    if (c >= 'a' && c <= 'f') return c.unicode() - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c.unicode() - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<QByteArray> dataFromHexString(const QString& text) {
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    // An empty text, or "0x" alone, passes and gives empty bytes rather than none.
    if (digits.size() % 2 != 0) return std::nullopt;
    QByteArray out;
    out.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int hi = digitValue(digits[i]), lo = digitValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
        out.append(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace tolva
