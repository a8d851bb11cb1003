#pragma once
// The object storage of one backend app, in a folder: each object is a file
// under "o/" with its metadata (StorageMetadata, JSON) under "m/", written
// whole through a partial file so that a reader never sees half an object.
// The app's storage lives in Folders::applicationSupport()/cloud/
// <PROJECT_ID>.storage and survives restarts. Object paths are "/"-separated
// pieces; a path without pieces, with a "." or ".." piece or longer than
// 1024 bytes is refused, so nothing is read or written outside the folder;
// links are not followed and paths that resolve outside it are refused. The
// folder and its files are this user's only (0700/0600). Stores of one
// object are serialised across processes by a lock file, so that its bytes
// and metadata always belong together.
// Download addresses point at the backend service that serves the folder
// (BackendService), which checks the object's download token. The storage
// of an app whose configuration names a backend service is that service's:
// objects are sent there and read from there (StoreRoutes.h), none kept in
// a folder of this machine. Safe to use from any thread; completions run
// on the main queue.

#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/StorageMetadata.h"
#include "platform/cloud/StorageReference.h"

#include <QFile>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::cloud {

class CloudApp;
struct CloudOptions;

inline constexpr const char* StorageErrorDomain = "platform.cloud.storage";
enum class StorageErrorCode {
    unknown = -13000,
    objectNotFound = -13010,
    invalidArgument = -13050,
};

class Storage : public std::enable_shared_from_this<Storage> {
public:
    static constexpr qint64 defaultChunkBytes = 256 * 1024;
    static constexpr int maxPathBytes = 1024;
    // A transfer with a backend service waits this long for an answer.
    static constexpr int uploadTimeoutSeconds = 60;

    // The storage of the default app or of the given app (null without one).
    static std::shared_ptr<Storage> storage();
    static std::shared_ptr<Storage> storage(const std::shared_ptr<CloudApp>& app);
    // STORAGE_BUCKET, else "<PROJECT_ID>.appspot.com".
    static QString bucketName(const CloudOptions& options);
    // Folders::applicationSupport()/cloud/<projectID>.storage
    static QString folderForProject(const QString& projectID);

    Storage(QString bucket, QString folder);

    // A backend service that holds the objects instead of the folder.
    using Remote = ServiceProject;
    void setRemote(Remote remote);
    std::optional<Remote> remote() const;

    const QString& bucket() const { return bucket_; }
    const QString& folder() const { return folder_; }

    StorageReference reference(const QString& path = {});

    // "http://127.0.0.1:8615": where download addresses point; empty until
    // a service serves the folder.
    void setDownloadBaseAddress(const QString& address);
    QString downloadBaseAddress() const;
    // Bytes copied per step of a transfer; a progress snapshot follows each.
    void setChunkBytes(qint64 bytes);
    qint64 chunkBytes() const;

    // "a/b/c.jpg" from "/a//b/c.jpg"; null for a refused path.
    static std::optional<QString> normalizedPath(const QString& path);
    // The stored object's metadata; null when absent or unreadable.
    std::optional<StorageMetadata> readMetadata(const QString& normalizedPath) const;
    // The file holding the object's bytes.
    QString dataFile(const QString& normalizedPath) const;
    // That file opened for reading; null when missing, a link, or not inside
    // the folder.
    std::unique_ptr<QFile> openData(const QString& normalizedPath) const;
    QString downloadAddress(const StorageMetadata& metadata) const;

    // The transfers' side: a fresh partial file inside the folder, and the
    // step that makes a written partial file the object at the path (its
    // metadata completed: place, size, times, a download token kept across
    // overwrites).
    QString newPartialFile() const;
    // Creates that partial file (never through a link), locked while its
    // descriptor is open; the descriptor, or -1.
    static int createPartialFile(const QString& partialFile);
    // Removes the partial files that nobody holds (left by a killed writer).
    void removeLeftoverPartialFiles() const;
    std::optional<platform::Error> storeObject(const QString& normalizedPath, const QString& partialFile, StorageMetadata& metadata);

private:
    QString metadataFile(const QString& normalizedPath) const;
    std::unique_ptr<QFile> openInside(const QString& file) const;
    bool isInside(const QString& file) const;

    QString bucket_;
    QString folder_;
    mutable std::mutex mutex_;
    std::mutex storeMutex_;  // one object store at a time (the lock file: across processes)
    QString downloadBaseAddress_;
    std::optional<Remote> remote_;
    qint64 chunkBytes_ = defaultChunkBytes;
};

platform::Error storageError(StorageErrorCode code, const QString& description);

}  // namespace platform::cloud
