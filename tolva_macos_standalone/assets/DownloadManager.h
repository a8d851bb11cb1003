#pragma once
// Keeps a local copy of every file the chosen events need (template layers
// and scenes, AI-style images, attract screens, stickers, branding, preview
// images named by address) in the "downloads" folder of the application
// support folder, remembers them in the two list files, and reports one
// aggregate progress. All state lives on the serial queue "downloadmanager";
// record caches are read on the main thread.
//
// Only a 2xx transfer counts, and an asset is downloaded only once its file
// is in place. A failed asset is dropped and asked for again after 10 s,
// 1 min and 5 min, then every 15 min, while its event is chosen. Record ids
// become folder names only when they match [A-Za-z0-9_-]+, and every file
// path is checked to stay inside the downloads folder.
//
// "BUNDLED:" + a file name of assets/bundled/BundledAssets.h names a
// built-in asset; the program's lie beside it, and without them (or without
// a downloads folder) no downloader is made.

#include "assets/AssetDownloadLists.h"
#include "model/AttractScreen.h"
#include "model/EventCaptureBranding.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Progress.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tolva {

class ServiceNetworkAccessManager;
class Throttler;

// Why a downloader cannot be made.
class DownloadManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DownloadManager : public IsObserverOfMultipleTypes, public std::enable_shared_from_this<DownloadManager> {
public:
    using Download = AssetDownload;

    struct EventData {
        QString id;
        std::optional<AttractScreen> attractScreen;
        std::vector<Template> templates;
        std::optional<StickerSet> stickerSet;
        std::optional<EventCaptureBranding> captureBranding;
        std::optional<AttractScreen> captureBrandingAttract;
    };

    // The object storage the assets named by storage path come from. Both
    // answer once, on any thread.
    struct Storage {
        std::function<void(const QString& path, std::function<void(std::optional<qint64> bytes)> answer)> metadata;
        std::function<void(const QString& path, const QString& destination,
                           std::function<void(qint64 completed, qint64 total)> progress,
                           std::function<void(std::optional<platform::Error> error)> done)>
            writeToFile;
    };

    struct Options {
        QString folder;         // empty: <application support>/downloads
        QString bundledFolder;  // where the built-in assets lie, all of them; empty: none
        std::optional<Storage> storage;  // absent: the event backend's storage
    };

    static constexpr int MAX_EVENTS_TO_DOWNLOAD = 5;
    static constexpr const char* downloadProgressNotification = "tolvaapp.downloadProgress";
    static constexpr qint64 maxAddressDownloadBytes = qint64(2) << 30;
    static constexpr double transferTimeoutSeconds = 60;
    // Waits before an asset that failed is asked for again; the last repeats.
    static inline const std::vector<double> retryDelays{10, 60, 300, 900};

    // Made on first use with the built-in assets beside the program; throws
    // DownloadManagerError when it cannot be made.
    static DownloadManager& shared();
    // Makes the shared downloader now: the reason when it cannot be made.
    static std::optional<QString> makeShared();
    // The program's own folder, where its built-in assets lie.
    static QString programAssetFolder();
    // Hands the shared downloader to those who call on it: the renderers'
    // local-file lookup, the account session's and the sticker sets' start.
    static void installSeams();
    // Throws DownloadManagerError when a built-in asset is missing from a
    // given folder or the downloads folder cannot be made.
    static std::shared_ptr<DownloadManager> create(Options options);
    ~DownloadManager() override;

    void start();
    void setEventShouldDownload(const QString& eventId);
    // Synchronous on the queue; never call from the queue itself.
    std::optional<QUrl> localUrl(const QString& storagePath);
    bool allDownloaded(const QStringList& storagePaths);

    const std::shared_ptr<platform::Progress>& progress() const { return progress_; }
    const platform::DispatchQueuePtr& queue() const { return queue_; }
    QString folderPath() const { return folder_; }

    // For tests: copies taken on the queue.
    std::map<QString, Download> downloads();
    QStringList eventsToDownload();

    // Whether an id may name a folder.
    static bool isSafePathPart(const QString& id);

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

    // Scans the given events (on the queue); exposed so that a caller with
    // its own records can hand them over.
    void scanEvents(const std::vector<EventData>& events);

private:
    explicit DownloadManager(Options options);
    struct AddressTransfer;

    void scheduleScan();
    bool checkEvent(const EventData& event);
    bool checkAttract(const AttractScreen& attract);
    bool check(const QStringList& storagePaths, const std::optional<QString>& url, const QString& folder);
    void addDownloadForStorageUrl(const QString& address, const QString& folder, const QString& key);
    void startStorageTransfer(const QString& storagePath, const QString& destination);
    void startAddressTransfer(const QString& key, const QUrl& url, const QString& destination);
    void updateProgress();
    void didDownload(const QString& key, const std::optional<QString>& file, const std::optional<platform::Error>& error);
    void downloadFinished(const QString& key, const QString& file);
    void downloadFailed(const QString& key, const QString& description);
    void persistDownloads(bool notify);
    bool retryDue(const QString& key) const;
    Storage defaultStorage() const;

    Options options_;
    QString folder_;
    platform::DispatchQueuePtr queue_;
    std::shared_ptr<platform::Progress> progress_ = std::make_shared<platform::Progress>();
    std::map<QString, Download> bundledAssets_;
    std::map<QString, Download> downloads_;
    QStringList eventsToDownload_;
    bool started_ = false;
    std::unique_ptr<Throttler> regularThrottler_;
    std::unique_ptr<Throttler> endThrottler_;
    ServiceNetworkAccessManager* urlSession_ = nullptr;  // lives on the queue's thread
    std::map<QString, std::shared_ptr<AddressTransfer>> addressTransfers_;
    // Failed assets: how often they failed and when they may be asked for again.
    struct Retry {
        int failures = 0;
        platform::Clock::TimePoint notBefore;
        platform::Clock::TimerId scan = 0;  // the scan that asks again
    };
    std::map<QString, Retry> retries_;
};

}  // namespace tolva
