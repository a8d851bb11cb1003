#pragma once
#include <algorithm>

namespace tolva {

// The highest maximum frame rate among a capture format's frame-rate ranges
// (any range type with a maxFrameRate member); 0 for none.
template <class Ranges>
double maxFrameRate(const Ranges& ranges) {
    double best = 0;
    bool any = false;
    for (const auto& r : ranges) {
        best = any ? std::max(best, static_cast<double>(r.maxFrameRate)) : static_cast<double>(r.maxFrameRate);
        any = true;
    }
    return best;
}

}  // namespace tolva
