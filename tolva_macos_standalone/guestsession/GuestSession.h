#pragma once
// One guest's visit: the media the guest produced and their variants, the
// rendered-template cache, the pending sends, the gallery session it belongs
// to and the state of the run. All sessions of an event share the folder
// <temporary>/guestSession/<eventId>; file names are <uuid>_<n>.<ext>.
//
// `semaphore` (value 1, not re-entrant) is the session lock: held while the
// file lists, previews, removal position, state and media-in-flight count
// change together, and released by the thread that took it; hold() takes it
// for a scope. `guestSessionDispatchGroup` counts outstanding work in
// numbered enter/leave pairs, each leaving exactly once on every path.
//
// The session owns its parts (uploads, variants, video, collage, removal);
// they reach its fields under the lock, except those set before media arrive
// and read-only from then on (ids, capture type, event settings, template,
// frame builder, progress).

#include "guestsession/DataItemSource.h"
#include "guestsession/DoneLatch.h"
#include "model/GuestActionCompleted.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionCollage.h"
#include "guestsession/GuestSessionFile.h"
#include "guestsession/GuestSessionRemoval.h"
#include "guestsession/GuestSessionUploads.h"
#include "guestsession/GuestSessionVariants.h"
#include "guestsession/GuestSessionVideo.h"
#include "model/SMSFailureReason.h"
#include "guestsession/TakeMoreData.h"
#include "model/DataCollectionResponse.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "model/PhotoLayer.h"
#include "model/Template.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Progress.h"
#include "printing/GuestMediaProducer.h"
#include "platform/media/MediaTypes.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class MP4Builder;
class VideoBlockEditor;
class VivrelProcessor;
enum class VivrelPersonType;

class GuestSession : public std::enable_shared_from_this<GuestSession> {
public:
    enum class State { virginal, readyForMedia, allMediaFinalized, done };

    struct TemplateCacheKey {
        QString templateId;
        QSizeF renderedSize;
        bool forPrinting = false;
        bool operator==(const TemplateCacheKey&) const = default;
    };
    class TemplateCacheValue {
    public:
        // Held by the thread that renders for the key, from the start.
        platform::DispatchSemaphore semaphore{0};
        std::optional<QImage> image;
    };
    struct PendingSend {
        QStringList email;
        std::optional<QString> phoneNumber;
        std::function<void(SMSFailureReason, QString)> showAlertBlock;
    };
    // Why a medium ended without a file; these only reach logs.
    enum class Errors { wrongInput, couldNotCreateThumbnail };

    using MediaData = std::pair<QByteArray, MimeType>;
    using MediaProducedCompletion = std::function<void(GuestSessionFile::Ptr file, std::optional<QImage> preview)>;

    // The platform's memory-warning notification (tests post it).
    static inline const QString memoryWarningNotification = QStringLiteral("UIApplicationDidReceiveMemoryWarningNotification");

    // None when the event is not in the events table.
    static std::shared_ptr<GuestSession> make(std::optional<QString> guestSessionUuid,
                                              std::optional<qint64> filenameCounter, QString tenantId,
                                              QString galleryId, QString eventId,
                                              EventSettings::CaptureType captureType,
                                              std::optional<Template> sessionTemplate, bool createdByCamera,
                                              std::optional<ImageFilter::FilterType> imageFilter);
    ~GuestSession();

    // "GuestSession state=<state>"
    QString debugDescription() const;
    const QUrl& folderUrl() const { return folderUrl_; }

    // The file itself when it already has the template (ignored for stills),
    // scene and look, else such a variant of the same first medium, else none.
    GuestSessionFile::Ptr variant(const GuestSessionFile::Ptr& file, const std::optional<QString>& templateId,
                                  const std::optional<DudidEzorurScene>& scene,
                                  const std::optional<ImageFilter::FilterType>& filter) const;
    // The session's event from the events table; the one seen at creation
    // when the table no longer has it or is read off the main thread.
    Event event() const;
    std::optional<Template> singlePhotoTemplate() const;
    bool canUsePortraitVideo() const;
    std::optional<DudidEzorurScene> singleScene() const;

    // Registers one medium: names it, writes or moves its bytes into the
    // session folder and makes its preview (still: longer side 1024; movie:
    // the frame at 1.5 s). Returns at once; completion runs exactly once on a
    // background thread, with no file when the state refuses media or the
    // bytes could not be put in place.
    void mediaProduced(std::optional<MediaData> data, std::optional<MediaData> portraitData, QSizeF pixelSize,
                       std::optional<QUrl> fileUrl, std::optional<MimeType> fileMimeType, bool isCollage,
                       std::optional<QString> templateId, MediaProducedCompletion completion);
    // A new file in the session folder named <baseName>.<ext>.
    GuestSessionFile::Ptr createFile(const QString& baseName, MimeType mimeType, QSizeF pixelSize, bool isCollage,
                                     bool hasPortrait, const std::optional<QString>& templateId);

    static inline const QString fileUploadsCreatedNotification = QStringLiteral("guest-session.file-uploads-created");

    // Drops caches when memory runs short.
    void memoryWarning();

    // The breadcrumb "guestSessionDispatchGroup <uuid> - <enter|leave> <pair>,
    // state=<state>" followed by the enter or leave of the group.
    void enterGroup(const QString& pair);
    void leaveGroup(const QString& pair, const QString& prefix = QString());

    // The guest has all their media: finalised, montage and collage made,
    // then saved and uploaded. Returns at once.
    void allMediaIsFinal(std::function<void()> sessionUrlReady = {}, std::function<void()> completion = {});
    static constexpr double montageStillSeconds = 0.5;

    // The end: finalises a session still taking media, waits for its work,
    // then raises `doneLock`. The waits give up after their limits.
    void done();
    void waitUntilDone(std::function<void()> whenWaiting, std::function<void()> completion);
    void waitNow(int count, std::function<void()> completion);
    void waitUntilDoneBlocking();
    // Once the session is done (after done(): its uploads and sends are
    // kept by the action queue) or after maxWaitNowCount seconds, calls
    // `completion` on the main queue; `whenWaiting` first when it is not
    // done yet. At once when it is done.
    void whenDone(std::function<void()> whenWaiting, std::function<void()> completion);
    static constexpr double blockingWaitSeconds = 10.0;
    static constexpr int maxWaitNowCount = 25;
    DoneLatch doneLock;
    // `state` read under the lock.
    State currentState();

    // The session lock as a lockable for std::unique_lock.
    class Lockable {
    public:
        explicit Lockable(platform::DispatchSemaphore semaphore) : semaphore_(std::move(semaphore)) {}
        void lock() { semaphore_.wait(); }
        void unlock() { semaphore_.signal(); }

    private:
        platform::DispatchSemaphore semaphore_;
    };
    using Lock = std::unique_lock<Lockable>;
    // The session lock, taken until the scope ends or unlock().
    [[nodiscard]] Lock hold() const { return Lock(lockable_); }

    // Fields; those of the lists and the state under `semaphore`.
    bool showTakeMore = true;
    qint64 printCount = 0;
    std::optional<DataCollectionResponse> dataCollectionResponse;
    const qint64 maxFailedPhotos = 3;
    qint64 failedPhotos = 0;
    qint64 numberOfPhotosToTake = 1;
    qint64 numberOfMediaInFlight = 0;
    const bool mustWaitForFileUploadCreation = true;
    platform::DispatchGroup guestSessionDispatchGroup;
    platform::DispatchSemaphore semaphore{1};
    // The same semaphore: hold() takes it.
    mutable Lockable lockable_{semaphore};
    std::atomic<State> state{State::virginal};
    std::optional<QString> sessionId;
    std::optional<QString> sessionUrl;
    std::vector<GuestActionCompleted> completedActions;
    std::vector<PendingSend> pendingSends;
    std::vector<GuestSessionFile::Ptr> filesToUpload;
    QHash<QUrl, GuestSessionFile::Ptr> fileVariants;
    std::vector<PhotoLayer> stickerLayers;
    std::optional<Template> sessionTemplate;
    std::optional<QString> vivrelFilter;
    std::optional<VivrelPersonType> vivrelPersonType;
    std::shared_ptr<VivrelProcessor> vivrelProcessor;
    QHash<TemplateCacheKey, std::shared_ptr<TemplateCacheValue>> templateImages;
    QString tenantId;
    QString galleryId;
    QString eventId;
    EventSettings eventSettings;
    EventSettings::CaptureType captureType = EventSettings::CaptureType::photo;
    const bool printingItemIsACollage = true;
    QString guestSessionUuid;
    qint64 filenameCounter = 1;
    std::optional<TakeMoreData> takeMoreData;
    std::function<void()> sessionUrlReadyBlock;
    bool createdByCamera = false;
    bool didAutoSend = false;
    QString eventName;
    std::optional<QString> eventIdUser;
    QList<std::pair<QImage, std::optional<QUrl>>> previews;
    std::optional<qint64> lastRemovalIndex;
    std::optional<ImageFilter::FilterType> imageFilter;
    const QDateTime createdDate = QDateTime::currentDateTime();
    std::shared_ptr<platform::Progress> progress = std::make_shared<platform::Progress>();
    std::shared_ptr<MP4Builder> mp4Builder;
    std::optional<DudidEzorurScene> selectedScene;
    std::shared_ptr<VideoBlockEditor> preparePortraitVideoEditor;
    bool _preparedPortraitVideoInFlight = false;
    std::optional<bool> _preparedPortraitVideoCanBeUsed;
    std::optional<std::pair<GuestSessionFile::Ptr, QUrl>> _preparedPortraitVideoFileAndUrl;
    std::vector<std::function<void()>> _preparedPortraitVideoWaiters;


    // A file of the session folder.
    QUrl fileInFolder(const QString& name) const;

    // The session's parts. Each reaches the fields above under the lock.
    GuestSessionUploads uploads{*this};
    GuestSessionVariants variants{*this};
    GuestSessionVideo video{*this};
    GuestSessionCollage collage{*this};
    GuestSessionRemoval removal{*this};

    GuestSession(const GuestSession&) = delete;
    GuestSession& operator=(const GuestSession&) = delete;

private:
    GuestSession() = default;
    void finalise(std::function<void()> sessionUrlReady, std::function<void()> completion,
                  std::optional<qint64> montageNumber, qint64 collageNumber,
                  const std::optional<Template>& montageTemplate, const std::vector<GuestSessionFile::Ptr>& stills);
    void finishWhenDrained();
    void putMediaInPlace(const GuestSessionFile::Ptr& file, std::optional<MediaData> data,
                         std::optional<MediaData> portraitData, std::optional<QUrl> fileUrl, bool isCollage,
                         const MediaProducedCompletion& completion);
    void finishMedium(const GuestSessionFile::Ptr& file, std::optional<QImage> preview,
                      const MediaProducedCompletion& completion);

    QUrl folderUrl_;
    Event eventAtCreation_;
    platform::NotificationCenter::Token memoryWarningToken_;
};

QString rawValue(GuestSession::State state);
std::optional<GuestSession::State> fromRawValue(platform::RawTag<GuestSession::State>, const QString& raw);
QString description(GuestSession::Errors error);

size_t qHash(const GuestSession::TemplateCacheKey& key, size_t seed = 0);

// Thumbnail size of a still: longer side 1024, the other rounded; 1024 by
// 1024 when a side is not above 0.
QSize thumbnailSize(QSizeF imageSize);

}  // namespace tolva
