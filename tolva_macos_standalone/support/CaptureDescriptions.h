#pragma once
// Texts for capture and system values in log lines, and the names of the
// built-in camera's change notifications. Values are the capture device
// model's raw numbers.

#include <QString>

namespace tolva {

inline constexpr const char* exposureDurationChanged = "exposureDurationChanged";
inline constexpr const char* exposureTargetOffsetChanged = "exposureTargetOffsetChanged";
inline constexpr const char* isoChanged = "isoChanged";
inline constexpr const char* wbChanged = "wbChanged";
inline constexpr const char* zoomChanged = "zoomChanged";

// locked 0, autoExpose 1, continuousAutoExposure 2, custom 3; else "unknown".
QString exposureModeDescription(int mode);
// nominal 0, fair 1, serious 2, critical 3 ("CRITICAL"); else "unknown!".
QString thermalStateDescription(int state);
// auto -1, off 0, standard 1, cinematic 2, cinematicExtended 3; else "UNKNOWN".
QString stabilizationModeDescription(int mode);

}  // namespace tolva
