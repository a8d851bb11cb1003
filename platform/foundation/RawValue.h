#pragma once
// The one idiom for enumerations with raw values, in every deliverable:
//   Raw rawValue(E)                                   in E's namespace
//   std::optional<E> fromRawValue(platform::RawTag<E>, const Raw&)   in E's namespace
// and callers write rawValue(e) and platform::fromRawValue<E>(raw) (or
// fromRawValue<E>(raw) after `using platform::fromRawValue;`), which answers
// none for a raw value that names no case. Enumerations stored as text build
// both functions from one CaseTextTable.

#include <QLatin1String>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace platform {

template <class E>
struct RawTag {};

template <class E, class Raw>
std::optional<E> fromRawValue(const Raw& raw) {
    return fromRawValue(RawTag<E>{}, raw);
}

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

}  // namespace platform
