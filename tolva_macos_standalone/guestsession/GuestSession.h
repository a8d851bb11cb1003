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

#include "guestsession/DataItemSource.h"
#include "guestsession/DoneLatch.h"
#include "model/GuestActionCompleted.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionFile.h"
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

    // Prepares every file for upload, saves the copies to the photo library,
    // queues one upload per file, then leaves the finalisation's span and
    // releases the sends that waited. Returns at once.
    void saveAndUpload();
    // Queues the upload action of one prepared file, unless a gate says no.
    void uploadFile(const GuestSessionFile::Ptr& file);
    // The upload's record of one file from the session's fields.
    UploadRequest uploadRequest(const GuestSessionFile& file, qint64 deviceIdCount) const;
    // Queues a send of the session's link after its uploads, or keeps it
    // pending until saveAndUpload() has created them.
    void sendToGuest(QStringList email, std::optional<QString> phoneNumber,
                     std::function<void(SMSFailureReason, QString)> showAlertBlock);
    // Sends the link once per session to the address or number the guest
    // typed into the data-collection form, when the event offers the channel.
    void dataCollectionAutoSend(const Event& event);
    // Where the current guest session's guest wants results delivered.
    static std::optional<QString> currentSendTarget();
    // Saves the prepared upload copies (never the originals) to the event's
    // albums and sets their assetId under the semaphore. The completion runs
    // once, after the change or at once when saving is disabled.
    static void saveFilesToCameraRoll(std::vector<GuestSessionFile::Ptr> files,
                                      std::optional<platform::DispatchSemaphore> semaphore,
                                      std::function<void()> completion);
    // The share-sheet items of the guest's media (carried takes first),
    // delivered on the main queue.
    void shareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion);
    // Whether a file leaves the kiosk (gallery, share sheet): every movie and
    // collage; single photos only when the event wants originals.
    bool offersFile(const GuestSessionFile& file) const;

    static inline const QString fileUploadsCreatedNotification = QStringLiteral("guest-session.file-uploads-created");

    // Drops caches when memory runs short.
    void memoryWarning();

    // The breadcrumb "guestSessionDispatchGroup <uuid> - <enter|leave> <pair>,
    // state=<state>" followed by the enter or leave of the group.
    void enterGroup(const QString& pair);
    void leaveGroup(const QString& pair, const QString& prefix = QString());

    // Removal, reshoot and abort (caller's thread). A removed file's place
    // takes the next medium; abort ends the session and drops its media.
    void removeFile(const GuestSessionFile::Ptr& file);
    void prepareForReshoot();
    void abort();

    // The guest has all their media: finalised, montage and collage made,
    // then saved and uploaded. Returns at once.
    void allMediaIsFinal(std::function<void()> sessionUrlReady = {}, std::function<void()> completion = {});
    // The collage of the session's photos and stickers in the template, at
    // most at the template's size; shared by concurrent and later requests
    // for the same template, size and purpose. Blocks: background threads.
    std::optional<QImage> generateCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                          const std::function<void()>& willRender, bool forPrinting,
                                          bool sharpenSmallPhotoAreas);
    // The collage at the template's size on a background queue; completion
    // runs there.
    void generateCollageAsync(const Template& t, std::function<void()> willRender, bool forPrinting,
                              std::function<void(std::optional<QImage>)> completion);
    // The collage's print for one printer; answers on the main queue.
    void generatePrintData(std::optional<GuestMediaProducer::Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, GuestMediaProducer::PrintDataCompletion completion);
    // Empties the rendered-collage cache once the session's work has drained.
    void clearTemplateCache(std::function<void()> completion = {});
    static QSizeF collageRenderSize(const QSizeF& templateSize, const QSizeF& requested, bool useTemplateSize);
    static constexpr double smallPhotoAreaFraction = 0.66;
    static constexpr double montageStillSeconds = 0.5;

    // The end: finalises a session still taking media, waits for its work,
    // then raises `doneLock`. The waits give up after their limits.
    void done();
    void waitUntilDone(std::function<void()> whenWaiting, std::function<void()> completion);
    void waitNow(int count, std::function<void()> completion);
    void waitUntilDoneBlocking();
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
    std::vector<std::shared_ptr<VideoBlockEditor>> editorsInProgress;
    platform::DispatchSemaphore editorsInProgressSemaphore{1};
    const QDateTime createdDate = QDateTime::currentDateTime();
    std::shared_ptr<platform::Progress> progress = std::make_shared<platform::Progress>();
    std::shared_ptr<MP4Builder> mp4Builder;
    std::optional<DudidEzorurScene> selectedScene;
    std::shared_ptr<VideoBlockEditor> preparePortraitVideoEditor;
    bool _preparedPortraitVideoInFlight = false;
    std::optional<bool> _preparedPortraitVideoCanBeUsed;
    std::optional<std::pair<GuestSessionFile::Ptr, QUrl>> _preparedPortraitVideoFileAndUrl;
    std::vector<std::function<void()>> _preparedPortraitVideoWaiters;


    // ---- Variants of the guest's media: scene, look, template, the portrait
    // movie prepared ahead, the trim of a recording and the gif animation.
    // Each returns at once; completions are called exactly once.

    // Scene (none: no scene) or look (`none`: no look) for every file; the
    // completion comes on a global queue once the new list is in place.
    void applyScene(std::optional<DudidEzorurScene> scene, std::function<void()> completion);
    void applyImageFilter(ImageFilter::FilterType filter, std::function<void()> completion);
    // Renders source into target's url; `group` is left once at the end and
    // the completion gets the movie written, or none.
    void editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                   std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                   std::shared_ptr<platform::Progress> parentProgress,
                   std::function<void(std::optional<QUrl>)> completion);
    // The file with the template, in place of the file in the working list.
    void makeTemplateVariant(GuestSessionFile::Ptr file, GuestSessionFile::Ptr existingTarget,
                             std::shared_ptr<platform::Progress> parentProgress, std::function<void()> completion);
    void preparePortraitVideo();
    void resolvePreparedPortraitVideo(bool canBeUsed);
    void usePreparedPortraitVideo();
    // Cuts the recording and its portrait movie to the range in place, lays
    // the audio under and renders the template variant again; the completion
    // comes on the main queue.
    void trimVideo(const GuestSessionFile::Ptr& recorded, const GuestSessionFile::Ptr& templateFile,
                   platform::TimeRange timeRange, std::optional<QUrl> audioUrl, std::function<void()> completion);
    // A gif session's photos as a looping movie in place of the previous one;
    // the completion comes on the main queue (at once when there is nothing to do).
    void prepareGif(bool reuse, std::optional<DudidEzorurScene> scene, std::function<void()> completion);
    // The template the session's movies are rendered with.
    std::optional<Template> renderTemplate() const;
    // A file of the session folder.
    QUrl fileInFolder(const QString& name) const;

    GuestSession(const GuestSession&) = delete;
    GuestSession& operator=(const GuestSession&) = delete;

private:
    GuestSession() = default;
    void finalise(std::function<void()> sessionUrlReady, std::function<void()> completion,
                  std::optional<qint64> montageNumber, qint64 collageNumber,
                  const std::optional<Template>& montageTemplate, const std::vector<GuestSessionFile::Ptr>& stills);
    void addCollageFile(const std::optional<QImage>& image, qint64 collageNumber,
                        const std::optional<QString>& templateId);
    std::optional<QImage> renderCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                        const std::function<void()>& willRender, bool forPrinting,
                                        bool sharpenSmallPhotoAreas);
    void finishWhenDrained();
    // The portrait movie being prepared is no longer wanted.
    void cancelPortraitVideoPreparation();
    // The new working list of one scene or look application: steps append,
    // the commit reads it once every step is over.
    struct VariantList {
        std::mutex lock;
        std::vector<GuestSessionFile::Ptr> files;
        void append(const GuestSessionFile::Ptr& file);
        std::vector<GuestSessionFile::Ptr> snapshot();
    };
    struct VideoChoices {
        std::optional<DudidEzorurScene> scene;
        std::optional<ImageFilter::FilterType> filter;
    };
    void setChoices(std::optional<DudidEzorurScene> scene, bool setScene, std::optional<ImageFilter::FilterType> filter,
                    bool setFilter);
    VideoChoices videoChoices();
    VideoChoices videoChoicesLocked() const;  // `semaphore` held
    bool lookupAll(const std::vector<GuestSessionFile::Ptr>& snapshot, const std::optional<QString>& templateId,
                   const std::optional<DudidEzorurScene>& scene, const std::optional<ImageFilter::FilterType>& filter,
                   std::vector<GuestSessionFile::Ptr>& found) const;
    // The variant cache's entry for a url, or none.
    GuestSessionFile::Ptr knownVariant(const QUrl& url);
    void commitVariants(const std::shared_ptr<VariantList>& list, std::function<void()> completion);
    void sceneVariant(const GuestSessionFile::Ptr& file, const std::optional<DudidEzorurScene>& scene,
                      const std::shared_ptr<platform::DispatchGroup>& group, const std::shared_ptr<VariantList>& list);
    void sceneVideoVariant(const GuestSessionFile::Ptr& base, const std::optional<DudidEzorurScene>& scene,
                           const std::shared_ptr<platform::DispatchGroup>& group,
                           const std::shared_ptr<VariantList>& list, const VideoChoices& choices);
    void lookVariant(const GuestSessionFile::Ptr& file, ImageFilter::FilterType filter,
                     const std::shared_ptr<platform::DispatchGroup>& group, const std::shared_ptr<VariantList>& list);
    void editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                   std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                   std::shared_ptr<platform::Progress> parentProgress,
                   std::function<void(std::optional<QUrl>)> completion, const VideoChoices& choices);
    void releasePortraitWaiters();
    void putMediaInPlace(const GuestSessionFile::Ptr& file, std::optional<MediaData> data,
                         std::optional<MediaData> portraitData, std::optional<QUrl> fileUrl, bool isCollage,
                         const MediaProducedCompletion& completion);
    void releaseAfterUploads();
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
