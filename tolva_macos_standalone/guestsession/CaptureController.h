#pragma once
// The media's road from the camera to the guest session: a shot of the
// current camera (the dedicated one when connected, else the built-in one)
// or a recording (the frame builder, the built-in camera's movie recorder or
// the dedicated camera), its processing, storing it in the session, and the
// session's finalisation. Screens ask it and show what it reports; the road
// ends the same way when the screen that asked is gone. One per context;
// called on the main queue.

#include "dslr/TarnwellManager.h"
#include "guestsession/GuestSessionFile.h"
#include "imaging/ImageOrientation.h"
#include "imaging/ImageProcessor.h"
#include "model/EventSettings.h"
#include "VorlapToolbox/RXTimer.h"

#include "platform/foundation/Progress.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class AppleCameraLiveViewDelegate;
class GuestSession;
class PhotoCaptureDelegate;
class VideoRecorder;

class CaptureController {
public:
    enum class Camera { dedicated, builtIn };
    enum class ShotEnd {
        // In the session; `preview` is its picture.
        stored,
        // No photo; it counts as failed.
        failed,
        // The built-in camera never answered; the shot stays in flight until
        // the asker gives it up (giveUpShot).
        unanswered,
        // The session takes no more media: the picture is dropped.
        dropped,
    };
    struct ShotResult {
        ShotEnd end = ShotEnd::failed;
        std::optional<QImage> preview;
    };
    // Who asked for a shot. Both run on the main queue and only while
    // `owner` lives; without it the shot ends by itself.
    struct ShotHandler {
        QPointer<QObject> owner;
        // The camera fired.
        std::function<void(Camera)> fired;
        std::function<void(ShotResult)> ended;
    };

    enum class RecordingEnd {
        // The movie is in the session with its template variant.
        stored,
        // No movie; `message` says why.
        failed,
        // The dedicated camera did not start recording.
        notStarted,
    };
    struct RecordingResult {
        RecordingEnd end = RecordingEnd::failed;
        QString message;
    };
    // Who asked for a recording. All run on the main queue and only while
    // `owner` lives; without it the recording goes on and ends by itself.
    struct RecordingHandler {
        QPointer<QObject> owner;
        // The recording runs for at most `length` seconds; `flash`: the
        // guest sees that it does.
        std::function<void(double length, bool flash)> started;
        // No more frames are taken: stopped by the guest, its time-out or the
        // frame builder having its frames. Once per recording.
        std::function<void()> stopped;
        std::function<void(RecordingResult)> ended;
    };
    // What the screen prepared for a recording: the built-in camera's movie
    // recorder (videos), the feed of camera frames to the session's builder.
    struct RecordingGear {
        std::shared_ptr<VideoRecorder> recorder;
        std::shared_ptr<AppleCameraLiveViewDelegate> builderFeed;
    };

    static CaptureController& shared();

    // One photo for the session: counted in flight from now until stored,
    // failed, dropped or given up.
    void takePhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler);
    // An unanswered shot is given up: no longer in flight, live view freed.
    static void giveUpShot(const std::shared_ptr<GuestSession>& session);

    // One recording for the session's capture type: counted in flight from
    // now until stored or failed. The controller holds `gear` until the
    // recording ends.
    void startRecording(const std::shared_ptr<GuestSession>& session, RecordingGear gear, RecordingHandler handler);
    // The guest stops the session's recording; a later stop or time-out does nothing.
    void stopRecording(const std::shared_ptr<GuestSession>& session);
    // The capture is cancelled: a recording not yet under way is dropped,
    // and its time-out stops nothing.
    void cancelRecording(const std::shared_ptr<GuestSession>& session);
    // Recordings under way or being stored.
    size_t recordingsUnderWay() const { return recordings_->size(); }

    // The guest has all their media: finalise, then save and upload.
    // `sessionUrlReady` and `completion` may run off the main queue.
    void finalise(const std::shared_ptr<GuestSession>& session, std::function<void()> sessionUrlReady = {},
                  std::function<void()> completion = {});
    // A camera-role kiosk ends the session where it finalises it.
    void finaliseAndEnd(const std::shared_ptr<GuestSession>& session);

    // A person mask is made when the session's template offers scenes.
    static bool createMaskFor(const std::shared_ptr<GuestSession>& session);
    // The image-file orientation of a dedicated camera's picture.
    static quint32 orientationOfDedicatedPicture(ImageOrientation orientation);
    // The processing input of a photo for the session's capture type.
    static ImageProcessor::CGImageInput processingInput(const std::shared_ptr<GuestSession>& session,
                                                        const QImage& picture, quint32 orientation,
                                                        std::optional<QImage> mask, bool createMask,
                                                        const std::optional<EventSettings>& settings);

    // What the dedicated camera's bridge asks of guest sessions: the current
    // one, and a new one for a shot fired on the camera.
    static TarnwellGuestSessions dedicatedCameraHooks();
    // A shot fired on the dedicated camera during the event: a guest session
    // made by the camera, the photo processed (or the movie taken) into it.
    // `done` runs once on the main queue, with or without media.
    static void storeCameraDrivenMedia(const Event& event, EventSettings::CaptureType type,
                                       std::optional<TarnwellSessionOutput> output, std::function<void()> done);

    // Built-in shots whose answer is still due.
    size_t pendingBuiltInShots() const { return pending_->size(); }

private:
    void takeDedicatedPhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler, bool createMask);
    void takeBuiltInPhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler, bool createMask);
    using Pending = std::vector<std::shared_ptr<PhotoCaptureDelegate>>;
    // The photo output holds a delegate weakly: it lives here until it answered.
    static void forget(const std::weak_ptr<Pending>& pending, const PhotoCaptureDelegate* delegate);
    // Processes one picture and hands it to the session; the completion runs
    // on the main queue with whether it was processed and the stored file.
    using ProducedCompletion = std::function<void(bool processed, GuestSessionFile::Ptr file, std::optional<QImage> preview)>;
    static void processAndProduce(const std::shared_ptr<GuestSession>& session, const ImageProcessor::CGImageInput& input,
                                  ProducedCompletion completion);
    // Processes and stores one picture, then reports.
    static void storePhoto(const std::shared_ptr<GuestSession>& session, const ImageProcessor::CGImageInput& input,
                           ShotHandler handler);

    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();

    struct Recording;
    using RecordingPtr = std::shared_ptr<Recording>;
    using Recordings = std::vector<RecordingPtr>;
    RecordingPtr recordingOf(const std::shared_ptr<GuestSession>& session) const;
    static void recordNow(const RecordingPtr& recording, double length, bool flash);
    static void armTimeOut(const RecordingPtr& recording, double length);
    static void armFrameBuilder(const RecordingPtr& recording);
    static void stop(const RecordingPtr& recording);
    static void builderWritingFinished(const RecordingPtr& recording, int builderState);
    static void storeRecording(const RecordingPtr& recording, std::optional<QUrl> url, std::optional<QSizeF> size,
                               bool resetStabilization, std::shared_ptr<platform::Progress> child);
    static void recordingFailed(const RecordingPtr& recording, RecordingEnd end, const QString& message,
                                bool alreadyCounted = false);
    static void finish(const RecordingPtr& recording, RecordingResult result);
    std::shared_ptr<Recordings> recordings_ = std::make_shared<Recordings>();
};

// An aborted or ended session refuses media (and so lowers no count).
bool sessionTakesNoMedia(const std::shared_ptr<GuestSession>& session);

// Changes numberOfMediaInFlight by delta under the session lock, logs the
// count and answers it.
qint64 adjustMediaInFlight(const std::shared_ptr<GuestSession>& session, qint64 delta);

}  // namespace tolva
