#pragma once
// A media time: a count of timescale units per second, as media files and
// capture devices report it.

#include <cstdint>

namespace platform {

struct MediaTime {
    enum Flags : std::uint32_t { Valid = 1 };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static MediaTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale, Valid, 0}; }
    bool isValid() const { return (flags & Valid) != 0; }
    double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
    bool operator==(const MediaTime&) const = default;
};

}  // namespace platform
