/*
 * Pure helpers that snap shutter durations and exposure values to a list of choices and turn
 * camera settings into the texts shown for them.
 */
#include "operator/CameraSettingsValues.h"

#include "session/LocalizedStrings.h"

#include <cmath>

namespace tolva::camerasettings {

using platform::MediaTime;

MediaTime nearestTargetShutterDuration(MediaTime duration, const std::vector<MediaTime>& durations) {
    // Zero seconds stands for "no choice available".
    if (durations.empty()) return MediaTime::make(0, 1);
    const double wanted = duration.seconds();
    MediaTime best = durations.front();
    double bestDistance = std::abs(best.seconds() - wanted);
    for (const MediaTime& d : durations) {
        const double distance = std::abs(d.seconds() - wanted);
        // Strictly less, so on a tie the earlier entry wins. Distances are in seconds: 1/50 is
        // nearer to 1/60 (0.0033) than to 1/30 (0.0133).
        if (distance < bestDistance) {
            best = d;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<float> exposureSteps(float min, float max) {
    std::vector<float> steps;
    for (int k = 0;; ++k) {
        // Multiplying from min avoids the rounding error that repeated adding would build up. From
        // 0 to 0.12 gives 0, 0.05 and 0.10; max appears only if a step lands on it, and min above
        // max gives an empty list.
        const float value = min + float(k) * 0.05f;
        if (value > max) break;
        steps.push_back(value);
    }
    return steps;
}

float nearestExposureStep(float value, const std::vector<float>& steps) {
    if (steps.empty()) return value;
    float best = steps.front();
    for (const float step : steps)
        if (std::abs(step - value) < std::abs(best - value)) best = step;
    return best;
}

QString durationText(MediaTime duration, const std::vector<MediaTime>& targets) {
    // The last target counts as the maximum, so the order of the list matters.
    if (!targets.empty() && duration == targets.back()) return localizedString(QStringLiteral("Max"));
    return QString::number(duration.value) + QLatin1Char('/') + QString::number(duration.timescale);
}

QString isoText(float iso) {
    return localizedString(QStringLiteral("ISO")) + QStringLiteral(": ") + QString::number(std::lround(iso));
}

QString whiteBalancePillText(platform::capture::WhiteBalanceMode mode,
                             std::optional<platform::capture::TemperatureAndTint> values) {
    // The test for missing values must precede the reads of them. Values that both round to zero
    // count as automatic; 5600.4 and -3.2 give "5600K -3T".
    const bool automatic = mode == platform::capture::WhiteBalanceMode::continuousAutoWhiteBalance || !values ||
                           (std::lround(values->temperature) == 0 && std::lround(values->tint) == 0);
    if (automatic) return localizedString(QStringLiteral("Auto")).toUpper();
    return (QString::number(std::lround(values->temperature)) + QStringLiteral("K ") +
            QString::number(std::lround(values->tint)) + QStringLiteral("T"))
        .toUpper();
}

QString photoFormatText(QSize stillSize) {
    return localizedString(QStringLiteral("Photo mode")) + QLatin1Char('\n') + QString::number(stillSize.width()) +
           QLatin1Char('x') + QString::number(stillSize.height());
}

QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

}  // namespace tolva::camerasettings
