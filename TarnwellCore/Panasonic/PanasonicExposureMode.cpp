/*
 * Translates between the camera's raw mode numbers, the universal base modes and the case names
 * through one constant table. A PanasonicExposureMode holds only a row index, which the two
 * lookups produce by scanning from the top and the accessors use to read the row directly. The
 * private constructor leaves the lookups as the way to get an index, so the accessors need no
 * range check.
 */
#include "TarnwellCore/Panasonic/PanasonicExposureMode.h"

#include <array>

namespace TarnwellCore {

namespace {

struct Mode {
    const char* name;
    int raw;
    int base;
};

// Row order matters where a base mode repeats: intelligentAuto and intelligentAutoPlus both have
// base 0. Raw values are unique. The two numbers are not interchangeable: aperturePriority is raw
// 2, base 3, while shutterPriority is raw 3, base 2.
constexpr std::array<Mode, 55> modes{{
    {"programAuto", 1, 1},
    {"aperturePriority", 2, 3},
    {"shutterPriority", 3, 2},
    {"manual", 4, 4},
    {"intelligentAuto", 8, 0},
    {"intelligentAutoPlus", 9, 0},
    {"intelligentAutoMacro", 16, 11},
    {"movie", 60, 15},
    {"panorama", 86, 16},
    {"creativeControlFilterExpressive", 21, 48},
    {"creativeControlFilterRetro", 22, 49},
    {"creativeControlFilterOldDays", 101, 50},
    {"creativeControlFilterHighKey", 23, 51},
    {"creativeControlFilterLowKey", 24, 52},
    {"creativeControlFilterSepia", 25, 53},
    {"creativeControlFilterMonochrome", 114, 54},
    {"creativeControlFilterDynamicMonochrome", 30, 55},
    {"creativeControlFilterRoughMonochrome", 111, 56},
    {"creativeControlFilterSilkyMonochrome", 110, 57},
    {"creativeControlFilterImpressiveArt", 31, 58},
    {"creativeControlFilterHighDynamic", 26, 14},
    {"creativeControlFilterCrossProcess", 32, 59},
    {"creativeControlFilterToyEffect", 28, 60},
    {"creativeControlFilterToyPop", 104, 61},
    {"creativeControlFilterBleachBypass", 103, 62},
    {"creativeControlFilterMiniatureEffect", 27, 63},
    {"creativeControlFilterSoftFocus", 29, 64},
    {"creativeControlFilterFantasy", 105, 65},
    {"creativeControlFilterStarFilter", 34, 66},
    {"creativeControlFilterOnePointColor", 33, 67},
    {"creativeControlFilterSunshine", 102, 68},
    {"sceneGuideClearPortrait", 35, 7},
    {"sceneGuideSilkySkin", 36, 29},
    {"sceneGuideBacklitSoftness", 37, 30},
    {"sceneGuideClearInBacklight", 38, 31},
    {"sceneGuideRelaxingTone", 39, 32},
    {"sceneGuideSweetChildsFace", 40, 33},
    {"sceneGuideDistinctScenery", 41, 10},
    {"sceneGuideBrightBlueSky", 42, 34},
    {"sceneGuideRomanticSunsetGlow", 43, 35},
    {"sceneGuideVividSunsetGlow", 44, 36},
    {"sceneGuideGlisteningWater", 45, 37},
    {"sceneGuideClearNightscape", 46, 38},
    {"sceneGuideCoolNightSky", 47, 39},
    {"sceneGuideWarmGlowingNightscape", 48, 40},
    {"sceneGuideArtisticNightscape", 49, 41},
    {"sceneGuideGlitteringIlluminations", 50, 42},
    {"sceneGuideHandheldNightShot", 51, 13},
    {"sceneGuideClearNightPortrait", 52, 8},
    {"sceneGuideSoftImageOfFlower", 53, 47},
    {"sceneGuideAppetizingFood", 54, 43},
    {"sceneGuideCuteDessert", 55, 44},
    {"sceneGuideFreezeAnimalMotion", 56, 45},
    {"sceneGuideClearSportsShot", 57, 9},
    {"sceneGuideMonochrome", 116, 46},
}};

}  // namespace

// Raw 9 is found in the sixth row and gives index 5; a number between the known ones, such as 5,
// gives nothing.
std::optional<PanasonicExposureMode> PanasonicExposureMode::fromRawValue(int raw) {
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i].raw == raw) return PanasonicExposureMode(int(i));
    return std::nullopt;
}

// Not a full inverse of baseExposureMode: intelligentAutoPlus (raw 9) has base 0, and 0 leads back
// to intelligentAuto (raw 8).
std::optional<PanasonicExposureMode> PanasonicExposureMode::fromBaseExposureMode(long long universal) {
    // The first mode in the table wins (intelligentAuto for 0).
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i].base == universal) return PanasonicExposureMode(int(i));
    // The comparison is made as long long, so a value too large for int matches no row instead of
    // wrapping onto one.
    return std::nullopt;
}

int PanasonicExposureMode::rawValue() const { return modes[size_t(index_)].raw; }
int PanasonicExposureMode::baseExposureMode() const { return modes[size_t(index_)].base; }
QString PanasonicExposureMode::caseName() const { return QLatin1String(modes[size_t(index_)].name); }

}  // namespace TarnwellCore
