#pragma once
// The one option-set type: an enum class over an unsigned or signed integer
// whose cases are bits, given set operators by PLATFORM_OPTION_SET(E) in E's
// namespace. The raw value is the integer (rawValue(E) per RawValue.h).

#include <type_traits>

#define PLATFORM_OPTION_SET(E)                                                                              \
    constexpr E operator|(E a, E b) {                                                                       \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) | static_cast<std::underlying_type_t<E>>(b)); \
    }                                                                                                       \
    constexpr E operator&(E a, E b) {                                                                       \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) & static_cast<std::underlying_type_t<E>>(b)); \
    }                                                                                                       \
    constexpr E operator^(E a, E b) {                                                                       \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) ^ static_cast<std::underlying_type_t<E>>(b)); \
    }                                                                                                       \
    constexpr E operator~(E a) { return static_cast<E>(~static_cast<std::underlying_type_t<E>>(a)); }      \
    constexpr E& operator|=(E& a, E b) { return a = a | b; }                                                \
    constexpr E& operator&=(E& a, E b) { return a = a & b; }                                                \
    /* True when every bit of `bits` is set in `set`. */                                                    \
    constexpr bool containsAll(E set, E bits) { return (set & bits) == bits; }                              \
    /* True when `set` and `bits` share a bit. */                                                           \
    constexpr bool containsAny(E set, E bits) { return static_cast<std::underlying_type_t<E>>(set & bits) != 0; } \
    constexpr bool isEmpty(E set) { return static_cast<std::underlying_type_t<E>>(set) == 0; }
