#pragma once
// Local files for the media of one cloud gallery at a time, in the flat
// folder "media-downloads" of the program's temporary folder. A file already
// there answers at once; otherwise the medium's download address is looked up
// in the gallery backend's storage, pointed at the content-delivery host and
// downloaded, and every request for that storage path waits for the one
// transfer. Main thread only; held by a shared_ptr.
//
// Local names are a hash of the whole storage path with its extension, so two
// media whose paths end alike never share a file. A path with a ".." piece is
// refused. Only a 2xx transfer that fits maxFileBytes and keeps moving within
// transferTimeoutSeconds becomes a file; anything else answers nothing.

#include "model/HasThumbPath.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class ServiceNetworkAccessManager;

class RemoteMediaDownloadManager : public std::enable_shared_from_this<RemoteMediaDownloadManager> {
public:
    using Completion = std::function<void(std::optional<QUrl> file)>;
    using DownloadUrlAnswer = std::function<void(std::optional<QUrl> address, std::optional<platform::Error> error)>;
    // Looks up the download address of a storage path; answers once, on the
    // main queue.
    using DownloadUrlLookup = std::function<void(const QString& storagePath, DownloadUrlAnswer answer)>;

    struct DownloadsInProgress {
        QString pathToDL;
        QUrl fullPath;
        QUrl fullThumbPath;
        bool useThumb = false;
        QUrl url;
        bool operator==(const DownloadsInProgress&) const = default;
    };

    static constexpr const char* galleryIdKey = "RemoteMediaDownloadManager.galleryId";
    static constexpr const char* folderName = "media-downloads";
    static constexpr const char* placeholderPath = "dummyWhileGettingUrl";
    // The host that serves the gallery's stored media under the storage's
    // paths: the embedded backend's service on this machine.
    static constexpr const char* defaultContentDeliveryHost = "127.0.0.1";
    static constexpr qint64 maxFileBytes = qint64(1) << 30;
    static constexpr double transferTimeoutSeconds = 60;

    // The current context's downloader.
    static RemoteMediaDownloadManager& shared();
    RemoteMediaDownloadManager();
    ~RemoteMediaDownloadManager();

    // Makes the folder serve galleryId, then gives the local file for the
    // medium's thumbnail (useThumb) or full file; none for an unusable path.
    std::optional<QUrl> useGallery(const HasThumbPath& media, const QString& galleryId, bool useThumb);
    // Calls completion exactly once: at once when the file is local or the
    // path unusable, else later on the main queue.
    void download(const HasThumbPath& media, const QString& galleryId, bool useThumb, Completion completion);

    QString folderPath() const { return folderPath_; }
    // The gallery backend's object storage unless replaced.
    void setDownloadUrlLookup(DownloadUrlLookup lookup);
    void setContentDeliveryHost(const QString& host) { contentDeliveryHost_ = host; }
    QString contentDeliveryHost() const { return contentDeliveryHost_; }
    void setMaxFileBytes(qint64 bytes) { maxFileBytes_ = bytes; }

    // The running record whose address is url.
    std::optional<DownloadsInProgress> downloadInProgress(const QUrl& url) const;
    std::size_t downloadsInProgressCount() const { return downloadsInProgress_.size(); }

    // The local file name of a storage path: none without a non-empty piece
    // or with a ".." piece.
    static std::optional<QString> localFileName(const QString& storagePath);

    RemoteMediaDownloadManager(const RemoteMediaDownloadManager&) = delete;
    RemoteMediaDownloadManager& operator=(const RemoteMediaDownloadManager&) = delete;

private:
    struct Transfer;
    void didGetDownloadUrl(const QString& key, std::optional<QUrl> address, std::optional<platform::Error> error,
                           Completion completion, const QUrl& full, const QUrl& thumb, bool useThumb);
    void startTransfer(const QUrl& address);
    void armTimeout(const std::shared_ptr<Transfer>& transfer);
    // A transfer ended: with the finished temporary file, or with an error.
    void transferEnded(const std::shared_ptr<Transfer>& transfer, const std::optional<QString>& error);
    std::vector<Completion> takeWaiters(const QString& key);

    QString folderPath_;
    QString contentDeliveryHost_ = QString::fromLatin1(defaultContentDeliveryHost);
    qint64 maxFileBytes_ = maxFileBytes;
    DownloadUrlLookup lookup_;
    ServiceNetworkAccessManager* urlSession_ = nullptr;  // made when the first transfer starts
    std::map<QString, DownloadsInProgress> downloadsInProgress_;
    std::map<QString, std::vector<Completion>> waitingCompletionBlocks_;
    std::vector<std::shared_ptr<Transfer>> transfers_;
};

}  // namespace tolva
