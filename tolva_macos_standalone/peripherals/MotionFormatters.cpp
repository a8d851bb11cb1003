/*
 * Builds the texts shown for motion recordings and converts the recording state to and from its
 * stored number.
 */
#include "peripherals/MotionFormatters.h"

#include "session/LocalizedStrings.h"

#include <cmath>
#include <optional>

namespace tolva {

int rawValue(MotionRecordingState state) { return int(state); }

// The raw values have a gap: 2, 3 and any other number give none instead of a state that doesn't
// exist.
std::optional<MotionRecordingState> fromRawValue(platform::RawTag<MotionRecordingState>, int raw) {
    switch (raw) {
    case 0: return MotionRecordingState::recording;
    case 1: return MotionRecordingState::done;
    case 4: return MotionRecordingState::failed;
    default: return std::nullopt;
    }
}

namespace MotionFormatters {

QString duration(double seconds) {
    // Rounds to whole seconds first, so 59.5 becomes 60 and reads "0:01:00". NaN and infinity
    // count as 0.
    const qint64 whole = std::isfinite(seconds) ? qint64(std::llround(std::fabs(seconds))) : 0;
    // The sign depends on the rounded value: -0.4 gives "0:00:00" without a minus.
    return QStringLiteral("%1%2:%3:%4")
        .arg(seconds < 0 && whole > 0 ? QStringLiteral("-") : QString())
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString recordCount(qint64 count) {
    const QString key = QStringLiteral("records count");
    QString format = localizedString(key);
    // A translation without a placeholder could not show the number, so the English forms step in,
    // singular only for exactly 1.
    if (formatPlaceholders(format).isEmpty()) format = count == 1 ? QStringLiteral("%d record") : QStringLiteral("%d records");
    return formatLocalized(format, {QString::number(count)});
}

QString stateText(MotionRecordingState state) {
    switch (state) {
    case MotionRecordingState::recording: return localizedString(QStringLiteral("recording"));
    case MotionRecordingState::done: return {};
    case MotionRecordingState::failed: return localizedString(QStringLiteral("failed"));
    }
    return {};
}

QString dateFormatter(const QDateTime& date) { return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString fileDateFormatter(const QDateTime& date) { return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd--HHmmss")); }

}  // namespace MotionFormatters

}  // namespace tolva
