#pragma once
// The shared manager of the dedicated camera: the search for cameras, the
// connected camera's wrapper, the busy-retrying command runner, the loading
// of a connected camera's folders, live view, and the calls the guest
// screens make (photos, recordings, autofocus, the wait for live-view
// frames). One manager per context.

#include "capture/CameraSelection.h"
#include "dslr/TarnwellCommandGate.h"
#include "imaging/ImageOrientation.h"
#include "imaging/ImageProcessor.h"
#include "support/MimeType.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Progress.h"
#include "platform/media/MediaTypes.h"
#include "TarnwellCore/Core/TWLCameraAvailableCommandCategory.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace TarnwellCore {
class TWLCamera;
class TWLCameraDiscovery;
class TWLCameraInitiatedTransferRequest;
class TWLFileSystemFolderItem;
class TWLFileSystemItem;
class TWLVideoFormatProperty;
class TWLVideoFormatPropertyValue;
}  // namespace TarnwellCore

namespace platform {
class CameraDeviceBrowser;
}

namespace tolva {

class MP4Builder;
class TarnwellSession;
class TarnwellCameraObserver;
class TarnwellManagerDiscoveryDelegate;

// The result of one capture of the dedicated camera.
struct TarnwellSessionOutput {
    std::optional<QUrl> url;
    std::optional<QSizeF> size;
    QString mimeType;
    std::optional<QImage> image;
    ImageOrientation imageOrientation = ImageOrientation::up;
};

// Posted with "handler" so that an observer can take a shot fired on the
// camera: an observer without a queue sets the getter during the post.
class TarnwellTetheredCaptureNotificationPayload {
public:
    using SessionGetter = std::function<std::shared_ptr<TarnwellSession>()>;
    SessionGetter sessionGetter() const {
        std::lock_guard lock(m_);
        return sessionGetter_;
    }
    void setSessionGetter(SessionGetter getter) {
        std::lock_guard lock(m_);
        sessionGetter_ = std::move(getter);
    }

private:
    mutable std::mutex m_;
    SessionGetter sessionGetter_;
};

// What the bridge asks of the guest session engine, which installs it.
struct TarnwellGuestSessions {
    struct GuestSessionFacts {
        EventSettings::CaptureType captureType = EventSettings::CaptureType::photo;
        // Virginal or done: a shot fired on the camera may start a new one.
        bool free = true;
        std::shared_ptr<MP4Builder> mp4Builder;
        std::shared_ptr<platform::Progress> progress;
    };
    // The current guest session (main queue).
    std::function<std::optional<GuestSessionFacts>()> current;
    // A new guest session of the event for a shot fired on the camera, with
    // the shot's media stored in it when there are some; `done` runs once
    // on the main queue, with or without media.
    std::function<void(const Event& event, EventSettings::CaptureType type, std::optional<TarnwellSessionOutput> output,
                       std::function<void()> done)>
        produceCameraDrivenMedia;
};

// The connected camera's wrapper.
struct TarnwellCamera {
    TarnwellCameraFacts facts;
    // The library's camera; none in a wrapper set by hand, whose facts then
    // tell whether it is connected.
    std::shared_ptr<TarnwellCore::TWLCamera> camera;
    QString model;
    // The chosen video-format values (their descriptions, and the values).
    std::optional<QString> videoFormatPropertyValueForVideo;
    std::optional<QString> videoFormatPropertyValueForSlowmo;
    std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue> videoFormatValueForVideo;
    std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue> videoFormatValueForSlowmo;
    // The orientation the latest live-view frame was turned by (none when
    // shown as delivered), and whether the aspect warning was posted.
    std::optional<ImageOrientation> lastNonUpLiveviewOrientation;
    bool warnedAboutLiveviewAspectFit = false;
    // Shared by the copies of one connection's wrapper.
    std::shared_ptr<TarnwellCameraObserver> observer;
    bool connectionComplete = false;
    // The kiosk shot or began a recording on this connection.
    bool everBeganTakingPhotos = false;
    // Files that passed the filter on this connection (JPEG images, other
    // images, movies).
    int seenCountJPG = 0;
    int seenCountNotJPG = 0;
    int seenCountVideo = 0;
    // The camera takes stills shooting and file access only one at a time
    // and pushes no shots: each still is fetched from its card.
    bool browsesCardAfterStills = false;
    // The download queue, first in first out, and the items already retried.
    QList<std::shared_ptr<TarnwellCore::TWLFileSystemItem>> fileItemsToDownload;
    QList<std::size_t> retriedFileItemHashes;

    using VideoFormatValues = QList<std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue>>;
    // For video: 1920 x 1080 below 36 fps, fastest first (else the largest
    // below 36 fps within 1920 x 1080); for slow motion: 50 fps up to the
    // cap (240 with the preset highestFrameRateFPS, else 60), ordered by
    // the high-FPS choice; both after the compression preference, a wider
    // slow-motion value giving way to a 1920-wide one of its rate.
    static std::pair<std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue>,
                     std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue>>
    chooseVideoFormatValues(const VideoFormatValues& valid);
    // The candidates of the level preferred (3, 4, 5, 2) among the top
    // candidate's rate and size, else of the top candidate's own level.
    static VideoFormatValues videoFormatCompressionPreference(const VideoFormatValues& candidates);
    void discoverVideoFormatPropertyValues(const TarnwellCore::TWLVideoFormatProperty& property);

    using PropertySetting = std::pair<TarnwellCore::TWLPropertyIdentifier, TarnwellCore::TWLPropertyValuePtr>;
    // Sets each value the camera offers now (checked before any is set),
    // through the busy retry; then on main the values they replaced, in
    // order.
    void applySettings(const QList<PropertySetting>& settings, bool setByTarnwellSettings,
                       std::function<void(QList<PropertySetting> previous)> completion) const;
    // Sets one value through the busy retry; an operator's value
    // (`setByTarnwellSettings` false) is recorded in the model's stored
    // settings when it has some.
    void setProperty(TarnwellCore::TWLPropertyIdentifier identifier, const TarnwellCore::TWLPropertyValuePtr& value,
                     bool setByTarnwellSettings, std::function<void(bool)> completion) const;
};

// Held by a shared_ptr (its context slot), so that queued work can follow it.
class TarnwellManager : public std::enable_shared_from_this<TarnwellManager> {
public:
    static inline const QString liveviewFrameReadyNotification = QStringLiteral("VTN_liveviewFrameReady");
    static inline const QString captureStartingNotification = QStringLiteral("VTN_tarnwellCameraDrivenCaptureStarting");
    static inline const QString mediaProducedCompleteNotification =
        QStringLiteral("VTN_tarnwellCameraDrivenCaptureMediaProducedComplete");
    static inline const QString tetheredCaptureAvailableNotification = QStringLiteral("tarnwellManager.tetheredCaptureAvailable");
    static constexpr double liveViewFrameWaitSeconds = 6.0;
    static inline const QString requiresPhysicalInteractionNotification = QStringLiteral("VTN_requiresPhysicalInteraction");
    // How long a command chain waits for its turn.
    static constexpr double commandGateWaitSeconds = 20.0;
    // How long one attempt of a command may go unanswered before its chain
    // ends with a time-out.
    static constexpr double commandAnswerTimeoutSeconds = 15.0;
    static constexpr int commandMaxRetries = 5;

    using OutputCompletion = std::function<void(std::optional<TarnwellSessionOutput>)>;
    using CommandCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    // Starts one camera command and answers exactly once.
    using CommandOperation = std::function<void(CommandCompletion answer)>;

    static TarnwellManager& shared();
    TarnwellManager() = default;
    ~TarnwellManager();

    // The wrapper; setting one also answers the camera selection's questions.
    std::optional<TarnwellCamera> tarnwellCamera() const;
    void setTarnwellCamera(std::optional<TarnwellCamera> camera);
    // Connected, with a connection date.
    bool cameraIsConnected() const;

    // With a camera: engages its autofocus, disengages it on the main queue
    // 0.7 s later (1.7 s with the stored slow autofocus) and calls the
    // completion 0.2 s after that.
    static constexpr double autoFocusHoldSeconds = 0.7;
    static constexpr double slowAutoFocusHoldSeconds = 1.7;
    static constexpr double autoFocusCompletionDelaySeconds = 0.2;
    void autoFocus(std::function<void()> completion = {});
    // Opens a session for the shot, fires the one-shot shutter (the camera
    // focuses by its own settings), calls `afterShutterBlock` once it fired
    // and ends the session with nothing when no file came 30 s later. A
    // session still pending is completed with nothing first; a failed
    // shutter completes the shot's session with nothing. The completion
    // runs at most once.
    void takePhoto(std::function<void()> afterShutterBlock, OutputCompletion completion);
    // Completes the session with that id with nothing, if it is still the
    // pending one.
    void expireSession(const QUuid& id, const QString& semaphoreMessage, const QString& timeoutMessage);
    // Whether the camera's stills reach the kiosk only from its card: it
    // takes stills shooting and file access, never both at once, and
    // pushes no shots.
    static bool browsesCardAfterStills(const TarnwellCore::TWLCamera& camera);
    // For such a camera, after a still's settle pause (main queue): file
    // access through the busy retry, whose listing tells the storage
    // observers of the new file, which the download chain fetches. The
    // camera returns to stills shooting and live view once that chain ran
    // dry or the still's session ended; a switch that fails or goes
    // unanswered ends the still's session with nothing.
    void fetchStillFromCard(const QUuid& sessionId);
    // Sets the camera's command categories through the busy retry, from main.
    void setCommandCategories(const std::shared_ptr<TarnwellCore::TWLCamera>& camera,
                              TarnwellCore::TWLCameraAvailableCommandCategory categories, CommandCompletion completion);
    // Puts the camera in the mode of the capture type: video recording (in
    // the chosen format, slow-motion or video) for video, and for boomerang
    // and slow motion unless recorded from live view; else stills shooting,
    // with file-system access when the choice allows it. False when the
    // built-in camera serves the type, without a camera, or when the video
    // mode or its format is refused (a capture still pending then ends with
    // nothing). Completion on main, or on the library's thread after a
    // format change.
    void prepForCaptureType(EventSettings::CaptureType type, std::function<void(bool)> completion = {});
    // Prepares and starts recording; a capture still pending ends with
    // nothing first. Completion on main.
    void startVideoRecording(EventSettings::CaptureType type, std::function<void(bool)> completion);
    // Ends the recording with a session for the movie (a pending one ends
    // with nothing first), grants file-system access after the settle
    // pause and ends the session with nothing when no movie came in 30 s
    // (plus half of a video event's maximum beyond 30 s).
    void stopVideoRecording(OutputCompletion completion);
    static double movieTimeoutSeconds();
    // Ends the camera's live-view stream, if there is one.
    void endLiveViewStream();
    // Blocks the calling thread (never the main one) until `count` new
    // frames came, at most 6 s each; then tells the main queue whether the
    // last one came.
    void waitForLiveViewFrame(int count, std::function<void(bool)> completion);
    // A live-view frame of the camera with the turn that shows it upright:
    // posts VTN_liveviewFrameReady with "image" (an OrientedImage) and wakes
    // the waiters.
    void liveViewFrameArrived(const OrientedImage& frame);
    // One delivered frame with the camera's orientation value: turned
    // upright (a manual rotation of the settings first, else the frame's
    // own unless ignored), announced, shown in the preview (mirrored by the
    // model's stored settings, mirrored without any), and once per
    // connection a frame whose shape does not suit the screen posts
    // VTN_liveviewNeedsAspectFit 1.0 s later.
    static inline const QString liveviewNeedsAspectFitNotification = QStringLiteral("VTN_liveviewNeedsAspectFit");
    static constexpr double aspectWarningDelaySeconds = 1.0;
    void handleLiveViewFrame(const QImage& image, int frameOrientation);
    // The turn for a frame orientation value: none for 0, up for unknown ones.
    static std::optional<ImageOrientation> frameImageOrientation(int frameOrientation);
    // Whether the preview of the current camera is mirrored.
    bool liveviewMirrored() const;

    // Runs a camera command as one chain: one chain at a time (waiting at
    // most 20 s for its turn, never blocking a thread), the first attempt
    // from the command queue, retried after the busy-retry delay on the main
    // queue while the camera answers busy (1003; every error with
    // `retryAllErrors`), at most 5 times. An attempt unanswered for 15 s
    // ends the chain with a time-out (1014). 1020 posts
    // VTN_requiresPhysicalInteraction. Without a connected camera the chain
    // ends with the error "unknown" -1. The completion runs once, on the
    // thread of the outcome. Callers pass attempt 0 and semaphoreHeld false.
    void retryOnBusy(CommandOperation operation, int attempt, bool retryAllErrors, bool semaphoreHeld,
                     CommandCompletion completion);
    // Connected camera: the library's camera connected, or for a wrapper set
    // by hand its facts.
    bool hasConnectedCamera() const;
    platform::DispatchQueuePtr camQueue() const { return camQueue_; }
    TarnwellCommandGate& camSema() { return camSema_; }
    static platform::Error unknownError() { return platform::Error(QStringLiteral("unknown"), -1, QVariantMap{}); }

    // Search and connection. The discovery is the manager's own (made on
    // first use, ended with the manager) unless a test gave one. The search starts once the USB camera
    // browser grants the control and then the contents authorisation: mode 2
    // (network and wired) with searchWifiForCameras, else 1; client name
    // "Tolva.Events".
    static inline const QString clientName = QStringLiteral("Tolva.Events");
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery();
    void setDiscovery(std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery);
    std::shared_ptr<TarnwellManagerDiscoveryDelegate> discoveryDelegate();
    void startSearchingIfAlreadyAuthorized();
    // The completion gets why the search could not begin, on the main queue:
    // "noControlAuth(denied)", "noContentsAuth(denied)" and the like.
    void startSearching(std::function<void(std::optional<QString> reason)> completion = {});
    // The USB camera browser: the platform's.
    platform::CameraDeviceBrowser* deviceBrowser() const;
    // Authorisation statuses: "authorized", "denied", "notDetermined", "restricted".
    static inline const QString authorized = QStringLiteral("authorized");
    // Why a status is not a grant: none for "authorized", the status itself
    // for the three known refusals, else "unknown".
    static std::optional<QString> authFailStatus(const QString& status);
    void startSearchingNow();
    // Forgets the connected camera (only that of `camera` when given) and
    // in network mode searches again.
    void teardown(const TarnwellCore::TWLCamera* camera = nullptr);
    // Changes the wrapper of `camera` while it is the current one.
    bool updateTarnwellCamera(const TarnwellCore::TWLCamera* camera, const std::function<void(TarnwellCamera&)>& change);

    // Loads the children of the folders, sub-folders included, last folder
    // first, each through the busy retry retrying every error; then the
    // completion, once. A folder that fails is reported
    // ("TarnwellLoadFolderError") and disconnects the camera, and the
    // completion comes once it is disconnected; the folders left are not
    // loaded.
    using FolderList = QList<std::shared_ptr<TarnwellCore::TWLFileSystemFolderItem>>;
    void loadFolders(FolderList folders, std::function<void()> completion);
    // A storage's report of changed items (any thread). Added items, unless
    // they come within 5 s of the connection before any kiosk shot, have
    // their metadata loaded; JPEG images and movies are queued (once per
    // name until the queue runs empty) and downloaded one at a time.
    static constexpr double floodGuardSeconds = 5.0;
    static constexpr double downloadRetrySeconds = 3.0;
    static inline const QString cameraNeedsSetToJPGNotification = QStringLiteral("VTN_cameraNeedsSetToJPG");
    // A report without items does nothing; an empty one still runs the chain.
    using ItemList = QList<std::shared_ptr<TarnwellCore::TWLFileSystemItem>>;
    void fileSystemChanged(int operation, const std::optional<ItemList>& items);
    // Loads the items' metadata (and the direct children of added folders)
    // and answers on main with the JPEG images and movies among them.
    void loadMetadataAndFilter(ItemList items, std::function<void(ItemList)> completion);
    // Takes the wrapper's first queued item and streams it into the
    // temporary folder (main queue only).
    void downloadRemaining();
    // The folder downloads are written into.
    static QString temporaryFolder();
    // The name a camera file is saved under inside the temporary folder: the
    // last component of `name` without separators, "..", NUL and control
    // characters; a generated name when nothing usable is left.
    static QString safeDownloadName(const QString& name, bool image);
    // A downloaded file goes to the handler when one is set, instead of the
    // hand-over below; `done` is called once the file was handed over,
    // whatever became of it.
    using DownloadedDataHandler = std::function<void(const QUrl& url, MimeType type, std::function<void()> done)>;
    void setDownloadedDataHandler(DownloadedDataHandler handler);
    // A file from the camera (owned from now on) completes the pending
    // session, or a camera-driven one made for it. The session is taken on
    // the main queue, in arrival order, so a file that comes while a capture
    // is busy waits its turn; the picture is decoded and movies processed
    // off it. Stills come out upright with the longer side at most 4032;
    // movies re-encoded (capped to 30 fps) or, for a slow-motion or
    // boomerang guest, built by the guest's movie builder. `done` runs once,
    // after the session was completed or the file dropped. Any thread.
    static constexpr double stillLongestSide = 4032;
    void handleDownloadedData(const QUrl& url, MimeType type, std::function<void()> done);
    // The transform that turns a movie recorded with the live view in this
    // orientation upright (before inversion), for its displayed size.
    static platform::AffineTransform liveviewCorrectingTransform(ImageOrientation orientation, QSizeF size);
    // A shot the camera pushed: the full-quality rendition when there is
    // one, written into the temporary folder and handed on; non-JPG shots
    // are dropped.
    void handleCameraInitiatedTransfer(const std::shared_ptr<TarnwellCore::TWLCameraInitiatedTransferRequest>& request);
    // The session for a file that arrived with no capture pending: an
    // observer's, else with an event running and the guest not amid a
    // session, one that makes a guest session for the media (main queue).
    std::shared_ptr<TarnwellSession> makeSessionForTetheredCapture(MimeType type);
    void setGuestSessions(TarnwellGuestSessions guestSessions);
    // "tarnModel", "tarnManufacturer", "tarnVersion" of the camera's device
    // information, each "None" when missing.
    static QVariantMap cameraInfoParameters(const TarnwellCore::TWLCamera& camera);
    // An analytics event with the camera's identity parameters.
    static void cameraAnalyticsEvent(const QString& name, const TarnwellCore::TWLCamera& camera);

    // Starts the camera's live-view stream once its connection is complete
    // (a no-op, logged, otherwise); frames go to liveViewFrameArrived.
    void startLiveView(std::optional<bool> highFrameRate = std::nullopt);
    // The frame-rate choice of the running live-view stream; none before one ran.
    std::optional<bool> currentLiveviewIsHighFrameRate() const;
    void setCurrentLiveviewIsHighFrameRate(std::optional<bool> high);

    // The capture in progress; every change is logged.
    std::shared_ptr<TarnwellSession> session() const;
    void setSession(std::shared_ptr<TarnwellSession> session);
    // Takes the pending session out when it is `id`'s (any session without
    // an id).
    std::shared_ptr<TarnwellSession> takeSession(const std::optional<QUuid>& id = std::nullopt);

    // The stored settings of a camera model say it focuses slowly.
    static bool slowAutofocus(const QString& model);

private:
    void loadNextFolder(std::shared_ptr<FolderList> folders, std::function<void()> completion);
    void queueDownloads(const ItemList& items);
    // Applies a change to the current wrapper, if any.
    bool changeCamera(const std::function<void(TarnwellCamera&)>& change);
    // `afterStream` (when set) holds back the next download until the
    // camera's stream of this one has ended.
    void downloadFinished(const std::shared_ptr<TarnwellCore::TWLFileSystemItem>& item, bool succeeded,
                          const QString& path, bool image,
                          std::function<void(std::function<void()>)> afterStream = {});
    void runCommandAttempt(CommandOperation operation, int attempt, bool retryAllErrors,
                           std::shared_ptr<std::atomic<bool>> held, CommandCompletion completion);
    void commandAnswered(const std::optional<platform::Error>& error, CommandOperation operation, int attempt,
                         bool retryAllErrors, std::shared_ptr<std::atomic<bool>> held, CommandCompletion completion);

    void handOverDownloadedData(const QUrl& url, MimeType type, std::function<void()> done);
    void produceOutput(std::shared_ptr<TarnwellSession> session, const QUrl& url, MimeType type,
                       std::optional<TarnwellGuestSessions::GuestSessionFacts> guest,
                       std::optional<ImageOrientation> liveviewOrientation, std::function<void()> done);
    void handleTetheredCapture(const Event& event, EventSettings::CaptureType type, std::optional<TarnwellSessionOutput> output);
    TarnwellGuestSessions guestSessions() const;
    void fireShutter(std::shared_ptr<TarnwellSession> session, std::function<void()> afterShutterBlock);
    // Runs `work` on main after `seconds` while the manager lives and the
    // shot's session has not ended; a shot's timers that have not fired end
    // with its session, or with the manager.
    void afterShot(const QUuid& session, double seconds, std::function<void(TarnwellManager&)> work);
    // Cancels the shot timers of sessions that are no longer the manager's.
    void endStaleShotTimers();
    // Back to stills shooting and live view after a still fetched from the
    // card (main queue); with an id, only after that still's fetch.
    void returnToShootingAfterStill(const std::optional<QUuid>& sessionId = std::nullopt);
    // The still being fetched from the card, and whether the camera is in
    // file access for it (main queue only).
    struct StillOnCard {
        QUuid sessionId;
        bool inFileAccess = false;
    };
    std::optional<StillOnCard> stillOnCard_;
    mutable std::mutex m_;
    std::vector<std::pair<QUuid, platform::Clock::TimerId>> shotTimers_;  // by session, under m_
    std::optional<TarnwellCamera> camera_;
    std::shared_ptr<TarnwellSession> session_;
    std::optional<bool> currentLiveviewIsHighFrameRate_;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery_;
    // The first readings of the two USB authorisations, kept for the manager's life.
    std::optional<QString> controlAuthStatus_, contentsAuthStatus_;
    std::shared_ptr<TarnwellManagerDiscoveryDelegate> discoveryDelegate_;
    DownloadedDataHandler downloadedDataHandler_;
    TarnwellGuestSessions guestSessions_;
    // The download chain's state, touched on main only.
    bool downloadingSomething_ = false;
    QStringList fileItemNamesDownloading_;
    bool installedSource_ = false;
    std::vector<std::shared_ptr<platform::DispatchSemaphore>> frameWaiters_;
    platform::DispatchQueuePtr camQueue_ = platform::DispatchQueue::serial(QStringLiteral("com.merrowick.tarnCam.command"));
    platform::DispatchQueuePtr liveViewQueue_ = platform::DispatchQueue::serial(QStringLiteral("com.merrowick.tarnCam.liveview"));
    TarnwellCommandGate camSema_;
};

}  // namespace tolva

Q_DECLARE_METATYPE(std::shared_ptr<tolva::TarnwellTetheredCaptureNotificationPayload>)
