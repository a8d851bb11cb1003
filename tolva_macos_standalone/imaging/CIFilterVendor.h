#pragma once
// Registers the program's own filters by name, once while the program starts.

#include "platform/imaging/Filter.h"

namespace tolva {

class CIFilterVendor {
public:
    // "SmoothThresholdFilter", then "SimpleThresholdFilter", in the category
    // "AppleCamera Filters".
    static void registerFilters();
    // A new filter for exactly those names; none for any other.
    static std::unique_ptr<platform::Filter> filterWithName(const QString& name);
};

}  // namespace tolva
