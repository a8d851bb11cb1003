#pragma once
// One movie take of the built-in camera: adds a movie-file output (and the
// microphone, when there is one) to the running session, writes
// "video-raw--XXXXXXXX.mov" into the temporary folder "VideoRecorder", and on
// stop hands the file and its upright picture size to the completion. Every
// stop is answered; a take without a microphone is recorded without sound.

#include "platform/capture/CaptureSession.h"

#include <QSizeF>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolva {

class AppleCamera;
class VideoRecorderDelegate;

class VideoRecorder : public std::enable_shared_from_this<VideoRecorder> {
public:
    enum class State { initialized, prepped, startedRecording, canceled, stoppedAndWriting, doneSuccess, error };
    using Completion = std::function<void(std::optional<QUrl>, std::optional<QSizeF>)>;

    static std::shared_ptr<VideoRecorder> make();
    ~VideoRecorder();

    QString destFolder() const { return destFolder_; }
    double maxDuration() const;
    State state() const;
    void setState(State state);

    // The completion runs on the camera-control queue when the output is
    // attached (state prepped) or could not be (state error).
    void prep(const std::shared_ptr<AppleCamera>& camera, std::function<void()> completion);
    void startRecording(double maxDuration);
    void stopRecording(Completion completion);
    void cleanupSessionOnCameraControlQueue();
    void cleanupSession(const std::shared_ptr<AppleCamera>& camera);
    void didFinishRecording(std::optional<QUrl> url);

private:
    VideoRecorder();
    void prepOnQueue(const std::shared_ptr<AppleCamera>& camera, const std::function<void()>& completion);

    std::weak_ptr<platform::capture::MovieFileOutput> output_;
    const QString destFolder_;
    std::shared_ptr<VideoRecorderDelegate> recordingDelegate_;
    mutable std::mutex m_;
    double maxDuration_ = 30.0;
    Completion completionBlock_;
    State state_ = State::initialized;
};

QString rawValue(VideoRecorder::State state);

}  // namespace tolva
