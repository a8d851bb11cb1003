#pragma once
// The photo's road from the shutter to the guest session: a shot of the
// current camera (the dedicated one when connected, else the built-in one),
// its processing, storing it in the session, and the session's finalisation.
// Screens ask it and show what it reports; the road ends the same way when
// the screen that asked is gone. One per context; called on the main queue.

#include "dslr/TarnwellManager.h"
#include "guestsession/GuestSessionFile.h"
#include "imaging/ImageOrientation.h"
#include "imaging/ImageProcessor.h"
#include "model/EventSettings.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class GuestSession;
class PhotoCaptureDelegate;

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

    static CaptureController& shared();

    // One photo for the session: counted in flight from now until stored,
    // failed, dropped or given up.
    void takePhoto(const std::shared_ptr<GuestSession>& session, ShotHandler handler);
    // An unanswered shot is given up: no longer in flight, live view freed.
    static void giveUpShot(const std::shared_ptr<GuestSession>& session);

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
};

// An aborted or ended session refuses media (and so lowers no count).
bool sessionTakesNoMedia(const std::shared_ptr<GuestSession>& session);

// Changes numberOfMediaInFlight by delta under the session lock, logs the
// count and answers it.
qint64 adjustMediaInFlight(const std::shared_ptr<GuestSession>& session, qint64 delta);

}  // namespace tolva
