#pragma once
// One motion recording: written as a CSV file in the "motion" folder on a
// background queue, then uploaded from the main queue to the event
// backend's object storage under "00000-motion/CW<week>/<case>/", and the
// local file deleted once the storage has answered (at once when offline).
// Weeks are ISO 8601 weeks of the local date.

#include "peripherals/MotionDatum.h"
#include "peripherals/MotionFormatters.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class MotionRecordingInfo : public std::enable_shared_from_this<MotionRecordingInfo> {
public:
    using State = MotionRecordingState;

    MotionRecordingInfo(bool isPositiveCase, QDateTime initTimestamp);

    // The folder "motion" in the application-support folder, made if missing.
    static QString motionFolder();

    State state() const { return state_; }
    bool isRecording() const { return state_ == State::recording; }
    QString statusText() const { return MotionFormatters::stateText(state_); }

    std::optional<QString> filename;
    qint64 count = 0;
    QDateTime initTimestamp;
    std::optional<QString> localUrl;  // the local file's path
    const bool isPositiveCase;

    // Sets count, filename and localUrl, then writes the file on a
    // background queue; the completion runs there with the file's path, or
    // none when it could not be written.
    void write(std::vector<MotionDatum> data, const QString& filename,
               std::function<void(std::optional<QString> localUrl)> completion);
    // "00000-motion/CW05/positive/<filename>"; none without a filename.
    std::optional<QString> storagePath() const;
    // Main queue: puts the file to the storage with its metadata; the local
    // file goes when the storage answers.
    void upload();

private:
    std::atomic<State> state_ = State::recording;
};

}  // namespace tolva
