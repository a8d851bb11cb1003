/*
 * Records a video from the camera's session into a temporary folder and hands back the file's URL
 * and picture size. The calls go make, prep, startRecording, stopRecording, with the state telling
 * whether start and stop may act. prep adds the microphone and a movie output, and stopRecording
 * queues the clean-up and stores the completion that didFinishRecording answers once the output
 * reports its file. The state and the stored completion are guarded by m_, while work on the
 * session for start and stop goes through the camera control queue.
 */
#include "capture/VideoRecorder.h"

#include "capture/AppleCamera.h"
#include "platform/foundation/Folders.h"
#include "session/Current.h"
#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"
#include "video/MovieAsset.h"

#include <QDir>
#include <QFile>

namespace tolva {

using platform::capture::MediaType;
using platform::capture::MovieFileOutput;

namespace {
// These texts appear in the log lines. A new State needs a row here and a larger count.
constexpr platform::CaseTextTable<VideoRecorder::State, 7> kStates{{
    {VideoRecorder::State::initialized, "initialized"},
    {VideoRecorder::State::prepped, "prepped"},
    {VideoRecorder::State::startedRecording, "startedRecording"},
    {VideoRecorder::State::canceled, "canceled"},
    {VideoRecorder::State::stoppedAndWriting, "stoppedAndWriting"},
    {VideoRecorder::State::doneSuccess, "doneSuccess"},
    {VideoRecorder::State::error, "error"},
}};
const QString successfullyFinishedKey = QStringLiteral("AVErrorRecordingSuccessfullyFinishedKey");
}  // namespace

QString rawValue(VideoRecorder::State state) { return platform::textForCase(kStates, state); }

// The movie output's end-of-recording callback, holding the recorder weakly.
class VideoRecorderDelegate : public MovieFileOutput::Receiver {
public:
    std::weak_ptr<VideoRecorder> videoRecorder;
    void didFinishRecording(const QString& path, const std::optional<platform::Error>& error) override {
        const auto recorder = videoRecorder.lock();
        if (!recorder) return;
        // AVFoundation can report an error for a recording whose file is nevertheless complete,
        // and says so under this key. A missing key reads as false, so other errors hand on no
        // URL.
        if (!error || error->userInfo.value(successfullyFinishedKey).toBool()) {
            recorder->didFinishRecording(QUrl::fromLocalFile(path));
            return;
        }
        WLog(QStringLiteral("ERROR in VideoRecorder didFinishRecordingTo: ") + error->localizedDescription());
        recorder->didFinishRecording(std::nullopt);
    }
};

// The delegate is linked here because a weak pointer to the recorder cannot be had inside its
// constructor. The recorder owns the delegate, so a strong pointer back would keep both alive for
// good.
std::shared_ptr<VideoRecorder> VideoRecorder::make() {
    std::shared_ptr<VideoRecorder> recorder(new VideoRecorder());
    recorder->recordingDelegate_->videoRecorder = recorder;
    return recorder;
}

VideoRecorder::VideoRecorder()
    : destFolder_(QDir(platform::Folders::temporary()).filePath(QStringLiteral("VideoRecorder"))),
      recordingDelegate_(std::make_shared<VideoRecorderDelegate>()) {
    QDir().mkpath(destFolder_);
}

VideoRecorder::~VideoRecorder() {
    WLog(QStringLiteral("VideoRecorder DEINIT"));
    // Called directly rather than through the queue: during destruction weak_from_this can no
    // longer be locked, so a queued block would do nothing.
    cleanupSession(Current::camera());
}

double VideoRecorder::maxDuration() const {
    std::lock_guard lock(m_);
    return maxDuration_;
}

VideoRecorder::State VideoRecorder::state() const {
    std::lock_guard lock(m_);
    return state_;
}

// Takes m_ itself, so callers must have released it first. The log line is written after the lock
// is dropped.
void VideoRecorder::setState(State state) {
    State old;
    {
        std::lock_guard lock(m_);
        old = state_;
        state_ = state;
    }
    WLog(QStringLiteral("VideoRecorder: state ") + rawValue(old) + QStringLiteral(" -> ") + rawValue(state));
}

// The completion runs even if the recorder has gone by the time the audio input is settled. It
// carries no result, so the caller has to read state() to learn whether the recorder is prepped.
void VideoRecorder::prep(const std::shared_ptr<AppleCamera>& camera, std::function<void()> completion) {
    camera->session()->stopRunning();
    std::weak_ptr<VideoRecorder> weak = weak_from_this();
    camera->addAudioInput([weak, camera, completion](bool) {
        // Without a microphone the take goes on without sound.
        if (const auto recorder = weak.lock()) recorder->prepOnQueue(camera, completion);
        else if (completion) completion();
    });
}

void VideoRecorder::prepOnQueue(const std::shared_ptr<AppleCamera>& camera, const std::function<void()>& completion) {
    const auto session = camera->session();
    const auto output = std::make_shared<MovieFileOutput>();
    if (!session->canAddOutput(output)) {
        WLog(QStringLiteral("VideoRecorder: session could not add output"));
        setState(State::error);
        camera->removeAudioInput();
    } else {
        // output_ is a weak reference, so the session has to keep the output alive. It is set
        // before the connection checks, which lets cleanupSession remove the output after those
        // fail too.
        output_ = output;
        session->addOutput(output);
        const auto connection = output->connection(MediaType::video);
        if (!connection) {
            WLog(QStringLiteral("VideoRecorder: session could not get connections"));
            setState(State::error);
        } else if (!connection->isVideoOrientationSupported()) {
            setState(State::error);
            WLog(QStringLiteral("VideoRecorder: video orientation not supported"));
        } else {
            // Without a device listener, landscape left is assumed. The number is then shifted by
            // one: an orientation numbered 2 becomes VideoOrientation 3.
            const auto orientation = camera->deviceListener() ? camera->deviceListener()->orientationWithoutFaceUpDown().first
                                                              : UIDeviceOrientationWithoutFaceUpDown::landscapeLeft;
            connection->setVideoOrientation(platform::capture::VideoOrientation(int(orientation) + 1));
            session->startRunning();
            setState(State::prepped);
        }
    }
    if (completion) completion();
}

void VideoRecorder::startRecording(double maxDuration) {
    std::weak_ptr<VideoRecorder> weak = weak_from_this();
    Current::cameraControlQueue()->async([weak, maxDuration] {
        const auto self = weak.lock();
        // Tested on the queue, when the start is really due. A second start finds startedRecording
        // and is ignored, as is one made before prep has succeeded.
        if (!self || self->state() != State::prepped) return;
        if (!Current::camera()) return;
        {
            std::lock_guard lock(self->m_);
            self->maxDuration_ = maxDuration;
        }
        WLog(QStringLiteral("VideoRecorder: audio session category record"));
        const QString file = QDir(self->destFolder_).filePath(QStringLiteral("video-raw--") + randomAlphanumericString(8) + QStringLiteral(".mov"));
        const auto output = self->output_.lock();
        if (!output) {
            // Nothing would ever answer a stop: end here.
            WLog(QStringLiteral("VideoRecorder startRecording() - ERROR, output is gone"));
            self->setState(State::error);
            return;
        }
        output->startRecording(file, self->recordingDelegate_);
        self->setState(State::startedRecording);
        WLog(QStringLiteral("VideoRecorder startRecording() - started successfully"));
    });
}

void VideoRecorder::stopRecording(Completion completion) {
    WLog(QStringLiteral("VideoRecorder stopRecording()"));
    cleanupSessionOnCameraControlQueue();
    State current;
    {
        std::lock_guard lock(m_);
        current = state_;
        // The completion is moved away only in this state; in any other it remains here to be
        // answered at once with two empty values.
        if (current == State::startedRecording) completionBlock_ = std::move(completion);
    }
    if (current == State::startedRecording) {
        setState(State::stoppedAndWriting);
        return;
    }
    WLog(QStringLiteral("VideoRecorder stopRecording ERROR, invalid state: ") + rawValue(current));
    setState(State::error);
    if (completion) completion(std::nullopt, std::nullopt);
}

// The camera is taken now, not when the block runs, so the session cleaned up is the one in use at
// the time of the stop. If the recorder is gone by then, its destructor has done the work.
void VideoRecorder::cleanupSessionOnCameraControlQueue() {
    const auto camera = Current::camera();
    if (!camera) return;
    std::weak_ptr<VideoRecorder> weak = weak_from_this();
    Current::cameraControlQueue()->async([weak, camera] {
        if (const auto self = weak.lock()) self->cleanupSession(camera);
    });
}

void VideoRecorder::cleanupSession(const std::shared_ptr<AppleCamera>& camera) {
    const auto output = output_.lock();
    // A missing output means nothing was prepped or the clean-up has already run, so calling this
    // again, as the destructor does after a stop, has no effect.
    if (!output || !camera) return;
    WLog(QStringLiteral("VideoRecorder cleanupSession()"));
    const auto session = camera->session();
    // Read before the session is stopped, as it decides whether to start one again at the end.
    // That restart goes to the camera current by then, which may differ from the one passed in.
    const bool wasRunning = session->isRunning();
    output->stopRecording();
    session->stopRunning();
    session->removeOutput(output);
    output_.reset();
    camera->removeAudioInput();
    if (wasRunning)
        if (const auto current = Current::camera()) current->session()->startRunning();
    WLog(QStringLiteral("VideoRecorder: audio session category playAndRecord"));
}

void VideoRecorder::didFinishRecording(std::optional<QUrl> url) {
    Completion completion;
    State current;
    {
        std::lock_guard lock(m_);
        // Taken out under the lock and called after it, so the completion may call back into the
        // recorder. Clearing the member afterwards ensures that a second report finds nothing to
        // answer.
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        current = state_;
    }
    // Success needs both a file and a stop that was asked for. A take that ends on its own is
    // still in startedRecording, so it counts as an error and its file is deleted below.
    if (current == State::stoppedAndWriting && url) {
        const QSizeF size = MovieAsset::url(*url)->sizeWithAccountingForTransform(true);
        setState(State::doneSuccess);
        if (completion) completion(url, size);
        return;
    }
    WLog(QStringLiteral("VideoRecorder stopRecording invalid state: ") + rawValue(current) + QStringLiteral(" *or* url is nil: ") +
         (url ? url->toString() : QStringLiteral("nil")));
    setState(State::error);
    if (url) QFile::remove(url->toLocalFile());
    if (completion) completion(std::nullopt, std::nullopt);
}

}  // namespace tolva
