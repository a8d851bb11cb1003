/*
 * Keeps a project's objects as files in one folder and hands out one Storage per app. A partial
 * file, named by newPartialFile() and made by createPartialFile(), becomes an object when
 * storeObject() renames it into place and writes its metadata. Reading goes through openInside(),
 * which opens only regular files whose folder truly lies inside. mutex_ guards the settings, while
 * storeMutex_ and a lock file let one store run at a time.
 */
#include "platform/cloud/Storage.h"

#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/CloudOptions.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::cloud {

platform::Error storageError(StorageErrorCode code, const QString& description) {
    return platform::Error(QString::fromLatin1(StorageErrorDomain), int(code), description);
}

std::shared_ptr<Storage> Storage::storage() { return storage(CloudApp::instance()); }

// Gives the same Storage for the same app as long as the app lives; a null app gives null. The
// lock is held through the making, so two threads cannot make two for one app.
std::shared_ptr<Storage> Storage::storage(const std::shared_ptr<CloudApp>& app) {
    if (!app) return nullptr;
    static std::mutex mutex;
    static std::vector<std::pair<std::weak_ptr<CloudApp>, std::shared_ptr<Storage>>> storages;
    std::lock_guard lock(mutex);
    // The list holds apps weakly but storages strongly, so a storage whose app is gone is let go
    // only at the next call.
    std::erase_if(storages, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [weakApp, found] : storages)
        if (weakApp.lock() == app) return found;
    auto made = std::make_shared<Storage>(bucketName(app->options()), folderForProject(app->options().projectID));
    if (const QString address = app->options().serviceAddress; !address.isEmpty()) {
        // Held weakly because the static list keeps the Storage, and with it this function, alive;
        // a strong pointer would keep Auth alive too. Once Auth is gone there is no token.
        std::weak_ptr<Auth> auth = Auth::auth(app);
        made->setRemote({address, app->options().projectID, ServiceClient::pinFileFor(address), [auth]() -> std::optional<QString> {
                             const auto a = auth.lock();
                             return a ? a->idTokenNow() : std::nullopt;
                         },
                         uploadTimeoutSeconds});
        made->setDownloadBaseAddress(address);
    }
    storages.emplace_back(app, made);
    return made;
}

QString Storage::bucketName(const CloudOptions& options) {
    return options.storageBucket.isEmpty() ? options.projectID + QStringLiteral(".appspot.com") : options.storageBucket;
}

QString Storage::folderForProject(const QString& projectID) {
    return QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.storage").arg(projectID));
}

Storage::Storage(QString bucket, QString folder) : bucket_(std::move(bucket)), folder_(QDir::cleanPath(folder)) {
    // Kept by earlier versions with the umask's modes.
    tightenPrivateTree(folder_);
}

StorageReference Storage::reference(const QString& path) { return StorageReference(shared_from_this(), path); }

void Storage::setDownloadBaseAddress(const QString& address) {
    std::lock_guard lock(mutex_);
    downloadBaseAddress_ = address;
    while (downloadBaseAddress_.endsWith('/')) downloadBaseAddress_.chop(1);
}

void Storage::setRemote(Remote remote) {
    std::lock_guard lock(mutex_);
    remote_ = std::move(remote);
}

// Returns a copy, so the caller can use it without the lock while setRemote() puts in another.
std::optional<Storage::Remote> Storage::remote() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

QString Storage::downloadBaseAddress() const {
    std::lock_guard lock(mutex_);
    return downloadBaseAddress_;
}

void Storage::setChunkBytes(qint64 bytes) {
    std::lock_guard lock(mutex_);
    // Zero or a negative size becomes 1.
    chunkBytes_ = std::max<qint64>(1, bytes);
}

qint64 Storage::chunkBytes() const {
    std::lock_guard lock(mutex_);
    return chunkBytes_;
}

// Gives an object's path its one form: "/a//b/" becomes "a/b". A path with no pieces, with a "."
// or ".." piece or with a null character is refused, as it could not name a file of its own below
// the folder.
std::optional<QString> Storage::normalizedPath(const QString& path) {
    const QStringList pieces = path.split('/', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    for (const auto& piece : pieces)
        if (piece == QLatin1String(".") || piece == QLatin1String("..") || piece.contains(QChar(0))) return std::nullopt;
    QString joined = pieces.join('/');
    // The limit counts UTF-8 bytes, not characters; "é" takes two.
    if (joined.toUtf8().size() > maxPathBytes) return std::nullopt;
    return joined;
}

// Bytes lie under "o", metadata under "m" and partial files under "p". With separate trees an
// object named "a.json" does not collide with the metadata of "a".
QString Storage::dataFile(const QString& normalized) const { return folder_ + QStringLiteral("/o/") + normalized; }

QString Storage::metadataFile(const QString& normalized) const { return folder_ + QStringLiteral("/m/") + normalized + QStringLiteral(".json"); }

// Resolves the links in the parent folder, not in the file, which may not exist yet. The parent
// must exist: otherwise its canonical path is empty and the answer is false. The added slash keeps
// "/x/cloud" from matching "/x/cloud2".
bool Storage::isInside(const QString& file) const {
    const QString root = QFileInfo(folder_).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
    return !root.isEmpty() && parent.startsWith(root + '/');
}

std::unique_ptr<QFile> Storage::openInside(const QString& file) const {
    if (!isInside(file)) return nullptr;
    // O_NOFOLLOW refuses a link only as the last part of the path; links in the folders above are
    // what isInside() looks for.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    auto opened = std::make_unique<QFile>();
    // fstat() asks about the file already open, so the one checked is the one read. Once open()
    // succeeds the QFile closes the descriptor; until then it has to be closed here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !opened->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return opened;
}

std::unique_ptr<QFile> Storage::openData(const QString& normalized) const { return openInside(dataFile(normalized)); }

std::optional<StorageMetadata> Storage::readMetadata(const QString& normalized) const {
    const auto file = openInside(metadataFile(normalized));
    // Metadata is small; anything larger is not ours.
    if (!file || file->size() > 1024 * 1024) return std::nullopt;
    const auto doc = QJsonDocument::fromJson(file->readAll());
    if (!doc.isObject()) return std::nullopt;
    auto metadata = StorageMetadata::fromJson(doc.object());
    // The metadata must name the very path asked for, and the bytes must be there to open;
    // otherwise there is no object.
    if (!metadata || metadata->fullPath != normalized || !openData(normalized)) return std::nullopt;
    return metadata;
}

// Slashes in the object's path are encoded too, "a/b.jpg" becoming "a%2Fb.jpg", so the path stays
// a single segment of the address.
QString Storage::downloadAddress(const StorageMetadata& metadata) const {
    return downloadBaseAddress() + QStringLiteral("/v0/b/") + QString::fromLatin1(QUrl::toPercentEncoding(metadata.bucket)) + QStringLiteral("/o/") +
           QString::fromLatin1(QUrl::toPercentEncoding(metadata.fullPath)) + QStringLiteral("?alt=media&token=") + metadata.downloadToken;
}

// Only gives a fresh name; createPartialFile() makes the file. It lies in the storage's own folder
// because the rename in storeObject() cannot cross file systems.
QString Storage::newPartialFile() const {
    makePrivateFolder(folder_);
    makePrivateFolder(folder_ + QStringLiteral("/p"));
    return folder_ + QStringLiteral("/p/") + QUuid::createUuid().toString(QUuid::Id128);
}

// Returns a descriptor the caller must close, or -1. O_EXCL refuses a name already taken. The lock
// lasts while the descriptor is open and shows removeLeftoverPartialFiles() that a writer is at
// work.
int Storage::createPartialFile(const QString& partialFile) {
    const int fd = ::open(QFile::encodeName(partialFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // The lock is taken by a cleanup that came between open and flock and is about to remove
        // the file, so it must not be written.
        return -1;
    }
    return fd;
}

// Removes the partial files whose writer is gone: the system drops a flock lock when its process
// ends, so a lock that can be taken means nobody is writing.
void Storage::removeLeftoverPartialFiles() const {
    const QString folder = folder_ + QStringLiteral("/p");
    // A link in its place is not ours to follow: it goes, unfollowed.
    if (QFileInfo(folder).isSymLink()) {
        qWarning("storage: %s is a link; removed", qPrintable(folder));
        ::unlink(QFile::encodeName(folder).constData());
    }
    const QDir partials(folder);
    for (const QString& name : partials.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const QByteArray path = QFile::encodeName(partials.filePath(name));
        // O_NONBLOCK keeps the open from hanging on a named pipe. On a link O_NOFOLLOW makes it
        // fail with ELOOP, which the next condition looks for.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // A link is removed unfollowed; a file a writer holds stays.
        if (fd < 0 ? errno == ELOOP : ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.constData());
        if (fd >= 0) ::close(fd);
    }
}

namespace {

// An exclusive lock on a file, held while it lives; flock locks of two open
// files conflict also inside one process.
class LockFile {
public:
    explicit LockFile(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        // Waits until the lock is free. A signal only interrupts the wait, so it is tried again;
        // any other failure leaves fd_ at -1, and locked() must be asked before relying on the
        // lock.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closing gives up the lock. The file itself stays: if it were removed, a newcomer would lock
    // a new file while another still held the old one.
    ~LockFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool locked() const { return fd_ >= 0; }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_;
};

}  // namespace

// Makes the partial file the object at normalized, replacing an earlier one, and fills in the
// caller's metadata. Gives nullopt on success.
std::optional<platform::Error> Storage::storeObject(const QString& normalized, const QString& partialFile, StorageMetadata& metadata) {
    // Holds back other threads using this Storage; the lock file below does so for other Storage
    // objects and processes on the same folder.
    std::lock_guard lock(storeMutex_);
    auto failed = [&](const QString& what) { return storageError(StorageErrorCode::unknown, what + normalized); };
    if (!makePrivateFolder(folder_)) return failed(QStringLiteral("cannot make the folder of "));
    // Reading the kept token and writing bytes and metadata is one step for
    // every process on the folder.
    const LockFile folderLock(folder_ + QStringLiteral("/lock"));
    if (!folderLock.locked()) return failed(QStringLiteral("cannot lock the folder for "));
    const auto existing = readMetadata(normalized);
    const QDateTime now = platform::Clock::shared().currentDate();
    metadata.bucket = bucket_;
    metadata.fullPath = normalized;
    metadata.name = normalized.section('/', -1);
    if (metadata.contentType.isEmpty()) metadata.contentType = QStringLiteral("application/octet-stream");
    // Measured before the rename, after which the partial file's name no longer exists.
    metadata.size = QFileInfo(partialFile).size();
    metadata.timeCreated = existing ? existing->timeCreated : now;
    metadata.updated = now;
    // A replaced object keeps its token, and above its creation time, so download addresses handed
    // out earlier go on working.
    metadata.downloadToken = existing ? existing->downloadToken : QUuid::createUuid().toString(QUuid::WithoutBraces);

    const QString data = dataFile(normalized);
    const QString meta = metadataFile(normalized);
    if (!makePrivateFolder(QFileInfo(data).absolutePath()) || !makePrivateFolder(QFileInfo(meta).absolutePath()))
        return failed(QStringLiteral("cannot make the folder of "));
    // Comes after the folders are made, since isInside() gives false for a parent that does not
    // exist.
    if (!isInside(data) || !isInside(meta)) return failed(QStringLiteral("a link leads outside the folder for "));
    tightenPrivateFile(partialFile);
    // Bytes first: metadata without its bytes reads as no object.
    std::error_code error;
    // The rename swaps the file in one step: a reader finds the old bytes or the new, never half
    // of them, and one with the old file open reads on in it.
    std::filesystem::rename(partialFile.toStdString(), data.toStdString(), error);
    if (error) return storageError(StorageErrorCode::unknown, QStringLiteral("cannot store %1: %2").arg(normalized, QString::fromStdString(error.message())));
    if (!writePrivateFile(meta, QJsonDocument(metadata.toJson()).toJson(QJsonDocument::Compact))) return failed(QStringLiteral("cannot write the metadata of "));
    return std::nullopt;
}

}  // namespace platform::cloud
