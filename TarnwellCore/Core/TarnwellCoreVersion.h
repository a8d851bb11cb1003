/*
 * Gives version 1.0 twice, as a number and inside an identification string, so a version change
 * must touch both.
 */
#pragma once

namespace TarnwellCore {

inline constexpr double TarnwellCoreVersionNumber = 1.0;
inline constexpr const char TarnwellCoreVersionString[] = "@(#)PROGRAM:TarnwellCore  PROJECT:TarnwellCore-1.0\n";

}  // namespace TarnwellCore
