// TOLVA_BENCH_SMOKE=1 asks for a smoke run: every benchmark runs once at a
// tiny size, only to show that it still runs; its figures mean nothing.
// A program that cannot run here for want of something installed (a model)
// says why on stderr and exits with `notInstalled`: the smoke run is then
// skipped, not failed.
#pragma once

#include <cstdlib>
#include <cstring>

namespace benchsmoke {

inline constexpr int notInstalled = 77;

inline bool on() {
    static const bool smoke = [] {
        const char* value = std::getenv("TOLVA_BENCH_SMOKE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return smoke;
}

// `full` in a measuring run, `tiny` in a smoke run.
template <class T>
T size(T full, T tiny) {
    return on() ? tiny : full;
}

}  // namespace benchsmoke
