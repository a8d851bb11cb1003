#pragma once
// The texts and date formats of the motion recordings.

#include "platform/foundation/RawValue.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tolva {

enum class MotionRecordingState { recording = 0, done = 1, failed = 4 };
int rawValue(MotionRecordingState state);
std::optional<MotionRecordingState> fromRawValue(platform::RawTag<MotionRecordingState>, int raw);

namespace MotionFormatters {

// "1:02:05": hours, minutes and seconds, zeros kept.
QString duration(double seconds);
// "1 record", "12 records" (localisable under "records count").
QString recordCount(qint64 count);
// "Recording", "" or "Failed" (localisable under "recording" and "failed").
QString stateText(MotionRecordingState state);
// "yyyy-MM-dd HH:mm:ss" in local time.
QString dateFormatter(const QDateTime& date);
// "yyyy-MM-dd--HHmmss" in local time, for file names.
QString fileDateFormatter(const QDateTime& date);

}  // namespace MotionFormatters

}  // namespace tolva
