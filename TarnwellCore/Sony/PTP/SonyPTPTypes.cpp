/*
 * Maps the exposure modes to their 64-bit property values and back, and tells a mode's family and
 * whether it records video. All four functions read one constant table whose row number is the
 * enumerator's value, so table and enum must change together.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPTypes.h"

#include <array>

namespace TarnwellCore {

namespace {

struct ModeRow {
    quint64 raw;
    SonyExposureModeFamily family;
    bool video;
};
using F = SonyExposureModeFamily;
// Row order is the enum's declaration order: program_Alternate has value 4, so row 4 holds
// 0x10002. A new mode needs its row at the same position and a higher SonyExposureModeCount; with
// too few rows the array would still compile, its tail filled with zeros.
constexpr std::array<ModeRow, SonyExposureModeCount> modeRows{{
    {0x1, F::manual, false},        {0x2, F::program, false},        {0x3, F::aperture, false},
    {0x4, F::shutter, false},       {0x10002, F::program, false},    {0x20003, F::aperture, false},
    {0x30004, F::shutter, false},   {0x48000, F::other, false},      {0x7E42, F::other, false},
    {0x8000, F::other, false},      {0x8001, F::other, false},       {0x98059, F::program, true},
    {0x9805A, F::aperture, true},   {0x9805B, F::shutter, true},     {0x9805C, F::manual, true},
    {0x9805D, F::other, true},      {0x78050, F::program, true},     {0x78051, F::aperture, true},
    {0x78052, F::shutter, true},    {0x78053, F::manual, true},      {0x78054, F::other, true},
    {0x8050, F::program, true},     {0x8051, F::aperture, true},     {0x8052, F::shutter, true},
    {0x8053, F::manual, true},      {0x7, F::other, false},          {0x8011, F::other, false},
    {0x8015, F::other, false},      {0x8014, F::other, false},       {0x8012, F::other, false},
    {0x8013, F::other, false},      {0x8016, F::other, false},       {0x8017, F::other, false},
    {0x8018, F::other, false},      {0x48001, F::other, false},      {0x68041, F::other, false},
    {0x58011, F::other, false},     {0x58015, F::other, false},      {0x58014, F::other, false},
    {0x58012, F::other, false},     {0x58013, F::other, false},      {0x58016, F::other, false},
    {0x58017, F::other, false},     {0x58018, F::other, false},
}};

}  // namespace

// The index is unchecked, so the mode must be a declared enumerator.
quint64 rawValue(SonyExposureMode mode) { return modeRows[size_t(mode)].raw; }

// Scans for the value and turns the row number back into the mode: 0x8052 is in row 23,
// movie_S_Alternate. Raw values are unique in the table; an unlisted one gives none.
std::optional<SonyExposureMode> fromRawValue(platform::RawTag<SonyExposureMode>, quint64 raw) {
    for (size_t i = 0; i < modeRows.size(); ++i)
        if (modeRows[i].raw == raw) return static_cast<SonyExposureMode>(i);
    return std::nullopt;
}

SonyExposureModeFamily sonyExposureModeFamily(SonyExposureMode mode) { return modeRows[size_t(mode)].family; }
bool sonyExposureModeIsVideo(SonyExposureMode mode) { return modeRows[size_t(mode)].video; }

}  // namespace TarnwellCore
