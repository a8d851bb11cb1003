#pragma once
// The camera's autofocus geometry as live view uses it: the aspect ratio of
// the image format, the size of the AF grid and the selected AF area.

#include <cstdint>

namespace TarnwellCore {

struct FujiAFAspect {
    int64_t width = 0;
    int64_t height = 0;
};

struct FujiAFMaxAreas {
    int64_t maxX = 0;
    int64_t maxY = 0;
};

struct FujiAFArea {
    int64_t x = 0;
    int64_t y = 0;
    FujiAFAspect aspect;
};

}  // namespace TarnwellCore
