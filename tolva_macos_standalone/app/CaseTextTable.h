#pragma once
// Enumerations stored as text: one table of (case, text) pairs gives both
// directions of the conversion.

#include <QLatin1String>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace tolva {

// Text to case for an enumeration stored as text; each such enumeration
// specialises it. None for unknown text.
template <class E>
std::optional<E> fromRawValue(const QString& raw);

template <class E, std::size_t N>
using CaseTextTable = std::array<std::pair<E, const char*>, N>;

template <class E, std::size_t N>
QString textForCase(const CaseTextTable<E, N>& table, E value) {
    for (const auto& [e, text] : table)
        if (e == value) return QString::fromLatin1(text);
    return {};
}

// Exact, case-sensitive match; none for any other text.
template <class E, std::size_t N>
std::optional<E> caseForText(const CaseTextTable<E, N>& table, const QString& text) {
    for (const auto& [e, t] : table)
        if (text == QLatin1String(t)) return e;
    return std::nullopt;
}

}  // namespace tolva
