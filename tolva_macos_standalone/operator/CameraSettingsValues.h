#pragma once
// The value roundings and texts of the camera settings screen: the target
// shutter duration nearest to the device's, the exposure-bias steps of 0.05
// and the nearest step, and the texts of shutter, ISO, white balance and the
// photo format.

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/MediaTime.h"

#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace tolva::camerasettings {

// The entry nearest in seconds, the earliest of equally near ones; a zero
// duration (0/1) for an empty list.
platform::MediaTime nearestTargetShutterDuration(platform::MediaTime duration,
                                                 const std::vector<platform::MediaTime>& durations);
// min, min + 0.05, min + 2 x 0.05, ... up to the last value not above max.
std::vector<float> exposureSteps(float min, float max);
// The nearest step, the earliest of equally near ones; the value itself
// without steps.
float nearestExposureStep(float value, const std::vector<float>& steps);
// "1/60"; the last target duration reads the localised "Max".
QString durationText(platform::MediaTime duration, const std::vector<platform::MediaTime>& targets);
// "ISO: 400".
QString isoText(float iso);
// "5200K 12T", upper-cased; the localised "AUTO" in continuous automatic
// mode, without values, or when both round to 0.
QString whiteBalancePillText(platform::capture::WhiteBalanceMode mode,
                             std::optional<platform::capture::TemperatureAndTint> values);
// "Photo mode", a line break and "4032x3024".
QString photoFormatText(QSize stillSize);
// "%.2f".
QString twoDecimals(double value);

}  // namespace tolva::camerasettings
