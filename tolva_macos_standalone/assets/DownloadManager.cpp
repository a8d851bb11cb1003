/*
 * Keeps local copies of the assets that a limited list of events needs and answers lookups from
 * them. A scan copies the wanted events out of the main-thread caches, then walks them on the
 * manager's serial queue and starts a transfer for each unknown storage path or address. A
 * finished transfer marks its record, saves the list and announces the change; a failed one drops
 * its record and schedules another scan after a delay. Records, retries and the event list are
 * changed on that queue, so callbacks from other threads hop there first, holding the manager
 * weakly.
 */
#include "assets/DownloadManager.h"

#include "services/AppContext.h"
#include "services/LocalNotification.h"
#include "services/LocalNotificationSource.h"
#include "services/ServiceNetworkAccessManager.h"
#include "session/LocalizedStrings.h"
#include "services/ServiceSeams.h"
#include "assets/DownloadedImageDownscaler.h"
#include "assets/bundled/BundledAssets.h"
#include "backend/AccountSessionSeams.h"
#include "backend/Database.h"
#include "imaging/LocalAssetSeam.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageTask.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/CurrentEventSeams.h"
#include "support/ContextSlots.h"
#include "support/DeviceIdentifiers.h"
#include "support/Throttler.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace tolva {

// State shared by the callbacks of one HTTP transfer. They hold it through a shared_ptr, so a late
// callback can still read ended after the manager has dropped the transfer from its map.
struct DownloadManager::AddressTransfer {
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QSaveFile> file;
    qint64 received = 0;
    platform::Clock::TimerId timer = 0;
    bool ended = false;
};

namespace {

void log(const QString& message) { WLog(message, QStringLiteral(" - ")); }

// Storage paths that begin with this name files shipped with the program: check() passes over them
// and localUrl() looks them up in bundledAssets_.
const QString bundledPrefix = QStringLiteral("BUNDLED:");

struct SharedManager {
    std::once_flag made;
    std::shared_ptr<DownloadManager> manager;
};

// The added slash keeps a sibling out: "/a/downloads2/x" is not inside "/a/downloads". cleanPath
// first folds "..", so "/a/downloads/../x" is compared as "/a/x" and fails.
bool inside(const QString& folder, const QString& path) {
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

}  // namespace

DownloadManager& DownloadManager::shared() {
    SharedManager& slot = contextSlot<SharedManager>();
    // If create throws, call_once leaves the flag unset, so the exception reaches the caller and
    // the next call tries again.
    std::call_once(slot.made, [&slot] { slot.manager = create({.folder = {}, .bundledFolder = programAssetFolder(), .storage = {}}); });
    return *slot.manager;
}

// Makes the shared manager where a failure can still be reported: the result is the reason as
// text, or none on success. Later calls to shared() then find the manager already made.
std::optional<QString> DownloadManager::makeShared() {
    try {
        shared();
        return std::nullopt;
    } catch (const DownloadManagerError& error) {
        const QString reason = QString::fromUtf8(error.what());
        log(QStringLiteral("DownloadManager: ERROR, ") + reason);
        return reason;
    }
}

// Needs an existing QCoreApplication; without one Qt returns an empty path.
QString DownloadManager::programAssetFolder() { return QCoreApplication::applicationDirPath(); }

// Connects other parts of the program to the manager. The functions call shared() when they are
// invoked, so installing them does not make the manager yet.
void DownloadManager::installSeams() {
    LocalAssetSeam::setLocalUrlLookup([](const QString& storagePath) { return shared().localUrl(storagePath); });
    AccountSessionSeams::shared().downloadManagerStart = [] { shared().start(); };
    StickerSet::setDownloaderStart([] { shared().start(); });
    // The current-event coordinator marks its event.
    CurrentEventSeams& current = CurrentEventSeams::shared();
    current.setEventShouldDownload = [](const QString& eventId) { shared().setEventShouldDownload(eventId); };
    // The dashboard's event list marks events and shows their state.
    ServiceSeams& seams = ServiceSeams::shared();
    seams.downloadProgress = [] { return shared().progress(); };
    seams.eventsToDownload = [] { return shared().eventsToDownload(); };
    seams.setEventsShouldDownload = [](const QStringList& eventIds) {
        // Ids are marked in list order, so the last one ends up as the newest.
        for (const QString& id : eventIds) shared().setEventShouldDownload(id);
    };
}

// Checks the built-in files before construction and collects every missing name, so that one error
// lists them all. The result must be held by a shared_ptr, because the queue callbacks rely on
// weak_from_this(). An empty bundledFolder skips the check.
std::shared_ptr<DownloadManager> DownloadManager::create(Options options) {
    if (!options.bundledFolder.isEmpty()) {
        QStringList missing;
        for (const char* name : bundledassets::names)
            if (!QFileInfo(QDir(options.bundledFolder).filePath(QLatin1String(name))).isFile()) missing << QLatin1String(name);
        if (!missing.isEmpty())
            throw DownloadManagerError(("built-in assets missing from " + QDir::toNativeSeparators(options.bundledFolder) +
                                        ": " + missing.join(QStringLiteral(", ")))
                                           .toStdString());
    }
    return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(options)));
}

DownloadManager::DownloadManager(Options options)
    : options_(std::move(options)),
      folder_(options_.folder.isEmpty() ? platform::Folders::applicationSupport() + QStringLiteral("/downloads")
                                        : options_.folder),
      queue_(platform::DispatchQueue::serial(QStringLiteral("downloadmanager"))) {
    // Without a folder no download could be stored, so construction fails here instead of at each
    // transfer.
    if (folder_.isEmpty() || !QDir().mkpath(folder_))
        throw DownloadManagerError(("the downloads folder " + folder_ + " cannot be made").toStdString());
    if (!options_.bundledFolder.isEmpty()) {
        for (const char* name : bundledassets::names) {
            const QString path = QDir(options_.bundledFolder).absoluteFilePath(QLatin1String(name));
            Download d;
            d.storagePath = QLatin1String(name);
            d.downloaded = true;
            // For bundled assets this holds an absolute path despite the field's name, and
            // localUrl() uses it without prepending folder_.
            d.pathRelativeToFolder = path;
            bundledAssets_[bundledPrefix + QLatin1String(name)] = d;
        }
    }
    regularThrottler_ = std::make_unique<Throttler>(platform::DispatchQueue::main(), 0.3,
                                                    Throttler::IntervalBehavior::regularExecution);
    // Runs its block on queue_, as persistDownloads() asserts; the other throttler runs on the
    // main queue, where the progress notification is posted.
    endThrottler_ = std::make_unique<Throttler>(queue_, 0.3, Throttler::IntervalBehavior::waitUntilEnd);
    // Loaded before any queue block can exist, so the members can be set directly. The loaded keys
    // are what stops check() from fetching the same assets again.
    AssetDownloadLists::Loaded loaded = AssetDownloadLists::load(folder_);
    downloads_ = std::move(loaded.downloads);
    eventsToDownload_ = std::move(loaded.eventsToDownload);
}

DownloadManager::~DownloadManager() {
    // Network objects live on the queue's thread and go there.
    auto transfers = std::move(addressTransfers_);
    ServiceNetworkAccessManager* session = urlSession_;
    // Waits for the block to finish, so nothing it refers to goes away while it runs.
    queue_->sync([&] {
        for (const auto& [key, retry] : retries_) platform::Clock::shared().cancel(retry.scan);
        for (auto& [key, transfer] : transfers) {
            platform::Clock::shared().cancel(transfer->timer);
            if (transfer->reply) {
                // abort() emits finished, so the handlers are disconnected first; otherwise one
                // would run for a manager that is being destroyed.
                QObject::disconnect(transfer->reply, nullptr, nullptr, nullptr);
                transfer->reply->abort();
                delete transfer->reply;
            }
            // Dropped without a commit, so the partial file never reaches its destination.
            transfer->file.reset();
        }
        delete session;
    });
}

// Adapts the cloud storage to the two functions a transfer needs. Missing metadata only leaves the
// size unknown, while a missing storage is reported as an error to done, which leads to the normal
// retry.
DownloadManager::Storage DownloadManager::defaultStorage() const {
    // The event backend's object storage, asked at each transfer.
    const auto notConfigured = [] {
        return platform::Error(QStringLiteral("DownloadManager"), 1, QStringLiteral("the object storage is not configured"));
    };
    Storage storage;
    storage.metadata = [](const QString& path, std::function<void(std::optional<qint64>)> answer) {
        const auto cloud = platform::cloud::Storage::storage();
        if (!cloud) return answer(std::nullopt);
        cloud->reference(path).getMetadata(
            [answer](std::optional<platform::cloud::StorageMetadata> metadata, std::optional<platform::Error>) {
                answer(metadata ? std::optional<qint64>(metadata->size) : std::nullopt);
            });
    };
    storage.writeToFile = [notConfigured](const QString& path, const QString& destination,
                                          std::function<void(qint64, qint64)> progress,
                                          std::function<void(std::optional<platform::Error>)> done) {
        const auto cloud = platform::cloud::Storage::storage();
        if (!cloud) return done(notConfigured());
        const auto task = cloud->reference(path).write(
            destination, [done](std::optional<QString> file, std::optional<platform::Error> error) {
                // The presence of a file decides success. If the backend gives neither file nor
                // error, an error is made up, so that done never mistakes this for success.
                done(file ? std::nullopt
                          : std::optional<platform::Error>(error.value_or(
                                platform::Error(QStringLiteral("DownloadManager"), 2, QStringLiteral("no file")))));
            });
        task->observe(platform::cloud::StorageTask::Status::progress,
                      [progress](const platform::cloud::StorageTask::Snapshot& snapshot) {
                          if (snapshot.progress)
                              progress(snapshot.progress->completedUnitCount(), snapshot.progress->totalUnitCount());
                      });
    };
    return storage;
}

namespace {
// The template cache follows the templates of the events to download. Main
// queue only, where the caches are read.
void updateTemplateListeners(const QStringList& eventIds) {
    // The ids are captured by value because the block runs after the caller has moved on. Events
    // not yet cached are skipped; dataDidUpdate() calls this again when events change.
    platform::DispatchQueue::main()->async([eventIds] {
        QStringList templateIds;
        for (const QString& id : eventIds) {
            const auto event = Event::cache().constFind(id);
            if (event != Event::cache().constEnd()) templateIds << event->templateIds;
        }
        Database::updateTemplateListeners(templateIds);
    });
}
}  // namespace

// Ids become part of folder names below the downloads folder, so one like "a/b" or "..", or an
// empty one, must be refused: it could lead to another folder.
bool DownloadManager::isSafePathPart(const QString& id) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(id).hasMatch();
}

// May be called repeatedly: each call asks for a scan, but started_ is read and set on the queue,
// so the observers are registered only once.
void DownloadManager::start() {
    asyncIfAlive(queue_, this, [this] {
        if (!started_) {
            log(QStringLiteral("DownloadManager start()"));
            started_ = true;
            // Observer lists belong to the main thread.
            asyncIfAlive(platform::DispatchQueue::main(), this, [this] {
                const std::shared_ptr<IsObserverOfMultipleTypes> observer = shared_from_this();
                Event::observersOfMultipleTypes().addObserver(observer);
                Template::observersOfMultipleTypes().addObserver(observer);
                AttractScreen::observersOfMultipleTypes().addObserver(observer);
            });
        }
        scheduleScan();
        updateTemplateListeners(eventsToDownload_);
    });
}

void DownloadManager::setEventShouldDownload(const QString& eventId) {
    asyncIfAlive(queue_, this, [this, eventId] {
        // A known event moves to the end, which makes it the newest and the last to be pushed out.
        if (eventsToDownload_.contains(eventId)) {
            eventsToDownload_.removeAll(eventId);
            eventsToDownload_.append(eventId);
        } else {
            // Makes room for one id by dropping from the front. If the limit were 5 with 5 ids
            // present, mid(1) would keep the newest four before the append; with 2 ids the max
            // gives 0 and both stay.
            eventsToDownload_ = eventsToDownload_.mid(std::max<qsizetype>(0, eventsToDownload_.size() - (MAX_EVENTS_TO_DOWNLOAD - 1)));
            eventsToDownload_.append(eventId);
            log(QStringLiteral("DownloadManager setEventShouldDownload: downloading events ") +
                eventsToDownload_.join(QStringLiteral(", ")));
            updateTemplateListeners(eventsToDownload_);
            AssetDownloadLists::writeEvents(folder_, eventsToDownload_);
        }
        // Before start() only the list changes; the scan that start() schedules then covers the
        // event.
        if (started_) scheduleScan();
    });
}

// Any observed change triggers a full scan, since a template or attract screen may have gained
// assets. The template listeners depend on the events' template ids alone, so only an event change
// refreshes them.
void DownloadManager::dataDidUpdate(const QVariantMap&, std::type_index type, const QVariantMap&, const QVariantMap&) {
    const bool events = type == std::type_index(typeid(Event));
    asyncIfAlive(queue_, this, [this, events] {
        scheduleScan();
        if (events) updateTemplateListeners(eventsToDownload_);
    });
}

// Runs in three hops: the ids are copied on the queue, the records are gathered on the main
// thread, and the result returns to the queue. EventData holds copies, so the scan never touches
// the caches.
void DownloadManager::scheduleScan() {
    platform::assertOn(queue_);
    const QStringList ids = eventsToDownload_;
    asyncIfAlive(platform::DispatchQueue::main(), this, [this, ids] {
        // The record caches are read here, on the main thread.
        const auto attract = [](const std::optional<QString>& id) -> std::optional<AttractScreen> {
            if (!id || !AttractScreen::cache().contains(*id)) return std::nullopt;
            return AttractScreen::cache().value(*id);
        };
        std::vector<EventData> events;
        for (const Event& event : Event::cache()) {
            // An event that is not cached yet does not appear here at all; a later update of the
            // cache brings a new scan.
            if (!event.id || !ids.contains(*event.id)) continue;
            EventData data;
            data.id = *event.id;
            for (const QString& templateId : event.templateIds)
                if (Template::cache().contains(templateId)) data.templates.push_back(Template::cache().value(templateId));
            // An attract screen forced by the gallery replaces the event's own. The event's own id
            // stays if the gallery is not cached or forces none.
            std::optional<QString> attractId = event._attractScreenId;
            if (event.galleryId && Gallery::cache().contains(*event.galleryId))
                if (const auto forced = Gallery::cache().value(*event.galleryId).forcedAttractScreenId()) attractId = forced;
            data.attractScreen = attract(attractId);
            if (event.stickerSetId && StickerSet::cache().contains(*event.stickerSetId))
                data.stickerSet = StickerSet::cache().value(*event.stickerSetId);
            data.captureBranding = event.captureBranding;
            if (event.captureBranding) data.captureBrandingAttract = attract(event.captureBranding->homeScreenBackgroundAttractScreenId);
            events.push_back(std::move(data));
        }
        asyncIfAlive(queue_, this, [this, events = std::move(events)] { scanEvents(events); });
    });
}

void DownloadManager::scanEvents(const std::vector<EventData>& events) {
    platform::assertOn(queue_);
    bool changed = false;
    // checkEvent stands on the left so that it always runs; the other way round, || would skip the
    // remaining events after the first change.
    for (const EventData& event : events) changed = checkEvent(event) || changed;
    log(QStringLiteral("DownloadManager scanEvents(): events.count=") + QString::number(events.size()) +
        " changed=" + (changed ? "true" : "false"));
    if (changed) {
        log(QStringLiteral("DownloadManager persistDownloads(), start"));
        // No notification is asked for, because a scan only starts transfers and no new file is
        // ready at this point.
        endThrottler_->throttle(ifAlive(this, [this] { persistDownloads(false); }));
    }
}

// Queues the assets of one attract screen. Without layer paths it returns at once and its image
// address is not fetched either.
bool DownloadManager::checkAttract(const AttractScreen& attract) {
    const QStringList paths = layerStoragePaths(attract.layers());
    if (paths.isEmpty()) return false;
    const QString id = attract.id.value_or(QString());
    if (!isSafePathPart(id)) {
        log(QStringLiteral("DownloadManager check: skipping attract screen with unusable id ") + id);
        return false;
    }
    return check(paths, attract.imageStorageUrl, QStringLiteral("attract-") + id);
}

// Collects the assets of one event, grouped into a folder per template, sticker set, attract
// screen or branding. An unusable id skips only the item it belongs to. As in scanEvents(), each
// check stands left of || so that it runs even when something was already added.
bool DownloadManager::checkEvent(const EventData& event) {
    bool added = false;
    if (event.attractScreen) added = checkAttract(*event.attractScreen) || added;
    for (const Template& t : event.templates) {
        const QString id = t.id.value_or(QString());
        if (!isSafePathPart(id)) {
            log(QStringLiteral("DownloadManager check: skipping template with unusable id ") + id);
            continue;
        }
        QStringList paths = layerStoragePaths(t.layers());
        for (const DudidEzorurScene& scene : t.scenes()) paths << scene.storagePath;
        added = check(paths, t.imageStorageUrl, QStringLiteral("template-") + id) || added;
        // Filter images share one folder for all templates. Records are keyed by storage path, so
        // an image used by two templates is fetched once.
        if (t.aiFilters) {
            QStringList styles;
            for (const VivrelFilter& filter : *t.aiFilters) styles << filter.imageStoragePath;
            added = check(styles, std::nullopt, QStringLiteral("vivrel-filters")) || added;
        }
    }
    if (event.stickerSet && !event.stickerSet->storagePaths.isEmpty()) {
        const QString id = event.stickerSet->id.value_or(QString());
        if (isSafePathPart(id))
            added = check(event.stickerSet->storagePaths, event.stickerSet->imageStorageUrl, QStringLiteral("stickerSet-") + id) || added;
        else
            log(QStringLiteral("DownloadManager check: skipping sticker set with unusable id ") + id);
    }
    if (event.captureBranding) {
        if (event.captureBrandingAttract) added = checkAttract(*event.captureBrandingAttract) || added;
        if (!isSafePathPart(event.id)) {
            log(QStringLiteral("DownloadManager check: skipping branding of event with unusable id ") + event.id);
            // Returning early loses nothing else, since the branding images are the last step.
            return added;
        }
        const QString folder = QStringLiteral("event-") + event.id;
        if (event.captureBranding->_captureButtonImageStoragePaths) {
            const QStringList buttons = captureButtonImagePathsByType(*event.captureBranding->_captureButtonImageStoragePaths).values();
            if (!buttons.isEmpty()) added = check(buttons, std::nullopt, folder) || added;
        }
        if (event.captureBranding->backgroundImageStoragePath)
            added = check({*event.captureBranding->backgroundImageStoragePath}, std::nullopt, folder) || added;
    }
    return added;
}

// A key that has not failed is always due. The comparison includes equality, so a scan at exactly
// notBefore may start the transfer.
bool DownloadManager::retryDue(const QString& key) const {
    const auto it = retries_.find(key);
    return it == retries_.end() || platform::Clock::shared().now() >= it->second.notBefore;
}

// Starts a transfer for each path, and for the optional address, that has no record yet. Returns
// true if it added something, which makes the scan save the list.
bool DownloadManager::check(const QStringList& storagePaths, const std::optional<QString>& url, const QString& folder) {
    platform::assertOn(queue_);
    bool added = false;
    for (const QString& path : storagePaths) {
        // A record exists both while a transfer runs and after it has finished, so neither is
        // started twice. A failed one has lost its record and is held back only by its retry time.
        if (path.startsWith(bundledPrefix) || path.isEmpty() || downloads_.count(path) || !retryDue(path)) continue;
        const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pieces.isEmpty()) continue;
        // The random part keeps equal file names apart: "a/cat.png" and "b/cat.png" in folder
        // "stickerSet-42" become two files named like "stickerSet-42/<12 characters>-cat.png".
        const QString name = randomAlphanumericString(12) + QLatin1Char('-') + pieces.last();
        const QString relative = folder + QLatin1Char('/') + name;
        const QString destination = QDir(folder_).filePath(relative);
        // Storage paths come from data, so the result must lie inside the downloads folder and
        // directly in the intended subfolder; anything else is skipped without a record.
        if (pieces.last() == QLatin1String("..") || !inside(folder_, destination) ||
            QFileInfo(destination).dir().absolutePath() != QDir(folder_).absoluteFilePath(folder)) {
            log(QStringLiteral("DownloadManager check: skipping unusable storage path ") + path);
            continue;
        }
        added = true;
        log(QStringLiteral("DownloadManager check: adding download for ") + path + " -> " + name);
        QDir().mkpath(QDir(folder_).filePath(folder));
        Download d;
        d.storagePath = path;
        d.pathRelativeToFolder = relative;
        d.progress = std::make_shared<platform::Progress>();
        // Stored before the transfer starts, because its callbacks find the record by this key.
        downloads_[path] = d;
        startStorageTransfer(path, destination);
    }
    // The address serves as its own key, so the same image used by several items is downloaded
    // once.
    if (url && !downloads_.count(*url) && retryDue(*url)) {
        log(QStringLiteral("DownloadManager check: adding download for URL ") + *url);
        addDownloadForStorageUrl(*url, folder, *url);
        added = true;
    }
    return added;
}

// Fetches one object from the storage. The metadata request runs alongside only to give the
// progress an early total, so its failure is ignored; the outcome of the file transfer goes to
// didDownload().
void DownloadManager::startStorageTransfer(const QString& storagePath, const QString& destination) {
    const Storage storage = options_.storage ? *options_.storage : defaultStorage();
    // The storage answers on any thread: the records are touched on the queue.
    auto onQueue = [queue = queue_, weak = weak_from_this()](std::function<void(DownloadManager&)> block) {
        asyncIfAlive(queue, weak, std::move(block));
    };
    storage.metadata(storagePath, [onQueue, storagePath](std::optional<qint64> bytes) {
        if (!bytes) return;
        onQueue([storagePath, bytes](DownloadManager& m) {
            // The record is looked up anew in each callback, since it may have been dropped in the
            // meantime.
            if (auto it = m.downloads_.find(storagePath); it != m.downloads_.end() && it->second.progress)
                it->second.progress->setTotalUnitCount(*bytes);
            m.updateProgress();
        });
    });
    storage.writeToFile(
        storagePath, destination,
        [onQueue, storagePath](qint64 completed, qint64 total) {
            onQueue([storagePath, completed, total](DownloadManager& m) {
                if (auto it = m.downloads_.find(storagePath); it != m.downloads_.end() && it->second.progress) {
                    it->second.progress->setTotalUnitCount(total);
                    it->second.progress->setCompletedUnitCount(completed);
                }
                m.updateProgress();
            });
        },
        [onQueue, storagePath, destination](std::optional<platform::Error> error) {
            onQueue([storagePath, destination, error](DownloadManager& m) {
                m.didDownload(storagePath, error ? std::nullopt : std::optional<QString>(destination), error);
            });
        });
}

// Records and starts a download named by an address. storagePath stays empty and storageUrl
// identifies the asset instead.
void DownloadManager::addDownloadForStorageUrl(const QString& address, const QString& folder, const QString& key) {
    // Strict parsing refuses a malformed address instead of repairing it, and only absolute http
    // and https addresses go on.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() ||
        !(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
        log(QStringLiteral("DownloadManager addDownloadForStorageUrl: ERROR, could not make URL for ") + address);
        return;
    }
    // The file name is made from a new UUID, so no part of the address reaches the file system and
    // names do not clash.
    const QString name = QStringLiteral("url-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(QDir(folder_).filePath(folder));
    Download d;
    d.storagePath = QString();
    d.pathRelativeToFolder = folder + QLatin1Char('/') + name;
    d.progress = std::make_shared<platform::Progress>();
    d.storageUrl = address;
    downloads_[key] = d;
    startAddressTransfer(key, url, QDir(folder_).filePath(*d.pathRelativeToFolder));
}

// Streams one address into a QSaveFile. The success, error and time-out paths all finish through
// the end function below, which must run on the queue; the signal handlers therefore only send it
// there.
void DownloadManager::startAddressTransfer(const QString& key, const QUrl& url, const QString& destination) {
    if (!urlSession_) urlSession_ = new ServiceNetworkAccessManager();  // on the queue's thread
    auto transfer = std::make_shared<AddressTransfer>();
    addressTransfers_[key] = transfer;
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    // Runs on the queue, sent there by asyncIfAlive: the manager is held.
    auto end = [this, key, transfer, destination](std::optional<QString> error) {
        platform::assertOn(queue_);
        // A time-out, a write error and the finished signal may each have queued an end; the first
        // one wins and the rest do nothing.
        if (transfer->ended) return;
        transfer->ended = true;
        platform::Clock::shared().cancel(transfer->timer);
        if (transfer->reply) {
            // Disconnected before abort(), which would otherwise emit finished into the handler
            // below. deleteLater() is used because the reply may still have events pending.
            QObject::disconnect(transfer->reply, nullptr, nullptr, nullptr);
            if (transfer->reply->isRunning()) transfer->reply->abort();
            transfer->reply->deleteLater();
            transfer->reply = nullptr;
        }
        // Only a commit puts the file in its place. After an error it is skipped, and the reset
        // below throws the temporary file away.
        const bool committed = !error && transfer->file->commit();
        if (!error && !committed) error = QStringLiteral("could not move file: ") + transfer->file->errorString();
        transfer->file.reset();
        // Compares identity, not just the key, so that a newer transfer under the same key is not
        // removed by an older one ending.
        if (addressTransfers_[key] == transfer) addressTransfers_.erase(key);
        if (error) {
            log(QStringLiteral("DownloadManager didCompleteWithError error: ") + *error + ", removing download");
            downloadFailed(key, *error);
            return;
        }
        // The last bytes are read in the finished handler without a progress update, so the count
        // is brought up to the total here.
        if (auto it = downloads_.find(key); it != downloads_.end() && it->second.progress)
            it->second.progress->setCompletedUnitCount(it->second.progress->totalUnitCount());
        didDownload(key, destination, std::nullopt);
    };
    transfer->file = std::make_unique<QSaveFile>(destination);
    if (!transfer->file->open(QIODevice::WriteOnly)) {
        // Ended through the queue, so the failure is handled after the current scan step and not
        // in the middle of it.
        asyncIfAlive(queue_, this, [end] { end(QStringLiteral("could not open the file")); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(0);  // the no-progress time-out below, on the Clock
    QNetworkReply* reply = urlSession_->get(request);
    transfer->reply = reply;
    // Limits what Qt holds in memory: once 256 KiB are waiting, it stops reading from the network
    // until the handler takes them.
    reply->setReadBufferSize(256 * 1024);
    // Cancels the running timer and starts a new one. Since each chunk calls this again, the limit
    // applies to silence between chunks and not to the length of the whole download.
    auto arm = [queue = queue_, weak, transfer, end] {
        platform::Clock::shared().cancel(transfer->timer);
        transfer->timer = platform::Clock::shared().scheduleAfter(platform::seconds(transferTimeoutSeconds), [queue, weak, end] {
            asyncIfAlive(queue, weak, [end] { end(QStringLiteral("timed out")); });
        });
    };
    // Qt delivers these on the queue's thread, outside a queue block: the
    // file is the transfer's own, the records are touched through the queue.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, weak, key, transfer, end, arm] {
        // Must come first, because end has set reply to null by then.
        if (transfer->ended) return;
        const QByteArray chunk = transfer->reply->readAll();
        transfer->received += chunk.size();
        // Counts the bytes actually received, as a length header may be absent or wrong.
        if (transfer->received > maxAddressDownloadBytes)
            return asyncIfAlive(queue_, weak, [end] { end(QStringLiteral("the file is too large")); });
        if (transfer->file->write(chunk) != chunk.size())
            return asyncIfAlive(queue_, weak, [end] { end(QStringLiteral("could not write the file")); });
        // Gives 0 when the server sent no length; the total is then left as it was.
        const qint64 expected = transfer->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const qint64 received = transfer->received;
        asyncIfAlive(queue_, weak, [this, key, expected, received, arm] {
            if (auto it = downloads_.find(key); it != downloads_.end() && it->second.progress) {
                if (expected > 0) it->second.progress->setTotalUnitCount(expected);
                it->second.progress->setCompletedUnitCount(received);
            }
            updateProgress();
            arm();
        });
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, weak, transfer, end] {
        if (transfer->ended) return;
        QNetworkReply* r = transfer->reply;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::optional<QString> error;
        if (r->error() != QNetworkReply::NoError) {
            error = r->errorString();
        } else if (status < 200 || status > 299) {
            error = QStringLiteral("HTTP status %1").arg(status);
        } else {
            // Data still buffered at the end was not seen by readyRead. It must be counted and
            // written before end commits the file.
            const QByteArray rest = r->readAll();
            transfer->received += rest.size();
            if (transfer->received > maxAddressDownloadBytes)
                error = QStringLiteral("the file is too large");
            else if (transfer->file->write(rest) != rest.size())
                error = QStringLiteral("could not write the file");
        }
        // Queued behind the progress updates of earlier chunks, so the record is completed after
        // them.
        asyncIfAlive(queue_, weak, [end, error] { end(error); });
    });
    // Armed before the first byte, so a server that never answers also runs into the time-out.
    arm();
}

// Adds up the records that have a progress. Those loaded from disk have none, so the sum covers
// this run alone: 100 of 200 and 50 of 300 give 150 of 500.
void DownloadManager::updateProgress() {
    platform::assertOn(queue_);
    std::int64_t total = 0, completed = 0;
    for (const auto& [key, d] : downloads_) {
        if (!d.progress) continue;
        total += d.progress->totalUnitCount();
        completed += d.progress->completedUnitCount();
    }
    progress_->setTotalUnitCount(total);
    progress_->setCompletedUnitCount(completed);
    regularThrottler_->throttle([] {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(downloadProgressNotification));
    });
}

// Gives the file to the downscaler before the record is marked, so lookups never see an image that
// is still to be reduced. If that step reports failure, the download counts as failed and is
// retried.
void DownloadManager::didDownload(const QString& key, const std::optional<QString>& file,
                                  const std::optional<platform::Error>& error) {
    platform::assertOn(queue_);
    if (!file) return downloadFailed(key, error ? error->localizedDescription() : QStringLiteral("no file"));
    if (!DownloadedImageDownscaler::downscaleIfNeeded(folder_, key, *file))
        return downloadFailed(key, QStringLiteral("the file is not in its place"));
    downloadFinished(key, *file);
}

// Removes the record, sets the next allowed time and schedules a scan for that time. Without this
// scan the asset would wait for the next data change. retries_ keeps the failure count, since the
// record itself is gone.
void DownloadManager::downloadFailed(const QString& key, const QString& description) {
    platform::assertOn(queue_);
    log(QStringLiteral("DownloadManager download failed. Error: ") + description);
    // Dropped, so that a later scan asks for it again, after a growing wait.
    downloads_.erase(key);
    Retry& retry = retries_[key];
    // The count is used before it is raised: the first failure takes entry 0, the second entry 1,
    // and once the table is used up its last entry repeats.
    const double delay = retryDelays[std::min<std::size_t>(retry.failures, retryDelays.size() - 1)];
    ++retry.failures;
    retry.notBefore = platform::Clock::shared().now() + platform::seconds(delay);
    updateProgress();
    retry.scan = asyncAfterIfAlive(queue_, delay, this, [this] { scheduleScan(); });
    // Sent to the main queue, and it captures nothing, so it needs no living manager.
    platform::DispatchQueue::main()->async([] {
        LocalNotification notice;
        notice.title = localizedString(QStringLiteral("Download failed"));
        notice.body = localizedString(QStringLiteral("Failed downloads are automatically retried. Please check your internet connection."));
        notice.userCanClose = true;
        notice.creationDate = platform::Clock::shared().currentDate();
        LocalNotificationSource::shared().add(notice);
    });
}

void DownloadManager::downloadFinished(const QString& key, const QString& file) {
    platform::assertOn(queue_);
    auto it = downloads_.find(key);
    if (it != downloads_.end()) it->second.downloaded = true;
    // Forgets earlier failures, so a later failure of the same key begins again with the shortest
    // entry of the sequence.
    retries_.erase(key);
    updateProgress();
    const QFileInfo info(file);
    const QString fraction = QString::number(progress_->fractionCompleted());
    const QString url = QUrl::fromLocalFile(file).toString();
    if (info.exists()) {
        // Whole kilobytes, rounded down: 1500 bytes give 1 and 900 give 0. The size is taken after
        // any downscaling.
        const qint64 kBytes = info.size() / 1024;
        if (it != downloads_.end()) it->second.kBytes = kBytes;
        log(QStringLiteral("DownloadManager download finished: cacheKey=") + key + " url=" + url +
            " kBytes=" + QString::number(kBytes) + " overall fractionComplete=" + fraction);
    } else {
        log(QStringLiteral("DownloadManager download finished: cacheKey=") + key + " url=" + url +
            " kBytes=UNKNOWN, overall fractionComplete=" + fraction);
    }
    log(QStringLiteral("DownloadManager persistDownloads(), start"));
    // Goes through the throttler so that a burst of finished files need not rewrite the list once
    // for each.
    endThrottler_->throttle(ifAlive(this, [this] { persistDownloads(true); }));
}

// Writes the whole list; with notify set, it then announces an event change on the main queue,
// after the write, so that listeners can look up the new files.
void DownloadManager::persistDownloads(bool notify) {
    platform::assertOn(queue_);
    log(QStringLiteral("DownloadManager persistDownloads(), writing"));
    AssetDownloadLists::writeDownloads(folder_, downloads_);
    if (!notify) return;
    platform::DispatchQueue::main()->async([] {
        QVariantMap metadata{{rawValue(DataChangeMetadataKey::isError), false},
                             {rawValue(DataChangeMetadataKey::sourceIsFirebase), false}};
        Event::throttleNotification(metadata, {});
    });
}

// Waits for the queue, so the answer reflects the records at that moment. Gives none for an
// unknown path and for one still in transfer, because the file is not in place until the record is
// marked downloaded.
std::optional<QUrl> DownloadManager::localUrl(const QString& storagePath) {
    return queue_->syncResult([&]() -> std::optional<QUrl> {
        if (storagePath.startsWith(bundledPrefix)) {
            const auto it = bundledAssets_.find(storagePath);
            if (it != bundledAssets_.end() && it->second.pathRelativeToFolder)
                return QUrl::fromLocalFile(*it->second.pathRelativeToFolder);
            return std::nullopt;
        }
        const auto it = downloads_.find(storagePath);
        if (it == downloads_.end() || !it->second.downloaded || !it->second.pathRelativeToFolder) return std::nullopt;
        return QUrl::fromLocalFile(QDir(folder_).filePath(*it->second.pathRelativeToFolder));
    });
}

// Empty and bundled paths need no download and are passed over, so a list of nothing else, or an
// empty list, gives true.
bool DownloadManager::allDownloaded(const QStringList& storagePaths) {
    return queue_->syncResult([&] {
        for (const QString& path : storagePaths) {
            if (path.isEmpty() || path.startsWith(bundledPrefix)) continue;
            const auto it = downloads_.find(path);
            if (it == downloads_.end() || !it->second.downloaded || !it->second.pathRelativeToFolder) return false;
        }
        return true;
    });
}

std::map<QString, DownloadManager::Download> DownloadManager::downloads() {
    // The map is a copy, but its records share their Progress objects with the running transfers,
    // so those counts keep changing.
    return queue_->syncResult([&] { return downloads_; });
}

QStringList DownloadManager::eventsToDownload() {
    // A copy in list order, with the most recently marked event last.
    return queue_->syncResult([&] { return eventsToDownload_; });
}

}  // namespace tolva
