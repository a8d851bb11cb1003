/*
 * Turns a storage path into a file on disk. A request first passes useGallery, which empties the
 * folder when the gallery changes, and is answered from disk if it can be. Otherwise a placeholder
 * record marks the path as busy while its address is looked up, the real record replaces it, and
 * startTransfer streams the body into a temporary file. Success, failure and time-out all end in
 * transferEnded, which moves the file into place and answers the waiters. The record map, the
 * waiter map and the transfer list are plain members without a lock, so this work must stay on the
 * main thread.
 */
#include "assets/RemoteMediaDownloadManager.h"

#include "services/AppContext.h"
#include "services/ServiceNetworkAccessManager.h"
#include "support/UrlHelpers.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Storage.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>

namespace tolva {

// State of one running fetch, shared by the reply's handlers and the transfer list. The time-out
// holds it weakly, so a timer doesn't prolong its life. Once ended is set, late signals and
// time-outs find it and do nothing.
struct RemoteMediaDownloadManager::Transfer {
    QUrl address;
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QTemporaryFile> file;
    qint64 received = 0;
    platform::Clock::TimerId timer = 0;
    bool ended = false;
};

namespace {

const QString logPrefix = QStringLiteral("RemoteMediaDownloadManager: ");

struct SharedDownloader {
    std::once_flag made;
    std::shared_ptr<RemoteMediaDownloadManager> manager;
};

// The slash added to the root matters: without it a sibling such as "media-downloads-old/x" would
// pass as being inside "media-downloads". Both sides are cleaned first, so a ".." is resolved
// before the comparison.
bool insideFolder(const QString& folder, const QString& path) {
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(root);
}

}  // namespace

// One manager per context slot, made once even if several threads ask first. It has to be owned by
// a shared_ptr, because the time-outs reach it through weak_from_this().
RemoteMediaDownloadManager& RemoteMediaDownloadManager::shared() {
    SharedDownloader& slot = contextSlot<SharedDownloader>();
    std::call_once(slot.made, [&slot] { slot.manager = std::make_shared<RemoteMediaDownloadManager>(); });
    return *slot.manager;
}

RemoteMediaDownloadManager::RemoteMediaDownloadManager()
    : folderPath_(platform::Folders::temporary() + QLatin1Char('/') + QLatin1String(folderName)) {
    QDir().mkpath(folderPath_);
    // The gallery backend's object storage, asked at each lookup. The answer
    // itself is dropped once the manager is gone.
    lookup_ = [](const QString& storagePath, DownloadUrlAnswer answer) {
        const auto app = platform::cloud::CloudApp::instance(QStringLiteral("brismere"));
        const auto storage = app ? platform::cloud::Storage::storage(app) : nullptr;
        if (!storage) {
            // The failure is posted instead of called directly, so this path also answers later on
            // the main queue, as the lookup's contract asks.
            platform::DispatchQueue::main()->async([answer = std::move(answer)] {
                answer(std::nullopt, platform::Error(QStringLiteral("RemoteMediaDownloadManager"), 1,
                                                     QStringLiteral("the gallery backend is not configured")));
            });
            return;
        }
        storage->reference(storagePath).downloadURL(
            [answer = std::move(answer)](std::optional<QUrl> url, std::optional<platform::Error> error) { answer(url, error); });
    };
}

// Handlers are disconnected before abort(), since abort() emits finished at once and the handlers
// hold a bare pointer to this manager. The temporary files remove themselves when their transfers
// are released.
RemoteMediaDownloadManager::~RemoteMediaDownloadManager() {
    for (const auto& transfer : transfers_) {
        platform::Clock::shared().cancel(transfer->timer);
        if (transfer->reply) {
            QObject::disconnect(transfer->reply, nullptr, nullptr, nullptr);
            transfer->reply->abort();
            transfer->reply->deleteLater();
        }
    }
    if (urlSession_) urlSession_->deleteLater();
}

void RemoteMediaDownloadManager::setDownloadUrlLookup(DownloadUrlLookup lookup) {
    platform::assertOnMain();
    lookup_ = std::move(lookup);
}

// Empty pieces are dropped before hashing, so "/g1//a.jpg" and "g1/a.jpg" share one name. The name
// is the first 32 hex digits of the hash, then the suffix if it is 1 to 10 ASCII letters or
// digits: "a.tar.gz" keeps ".gz", "photo" gets none. Only a piece that is exactly ".." is refused;
// "a..b" passes.
std::optional<QString> RemoteMediaDownloadManager::localFileName(const QString& storagePath) {
    const QStringList pieces = storagePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.contains(QStringLiteral(".."))) return std::nullopt;
    const QString joined = pieces.join(QLatin1Char('/'));
    QString name = QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    static const QRegularExpression extension(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const QString suffix = QFileInfo(pieces.last()).suffix();
    if (extension.match(suffix).hasMatch()) name += QLatin1Char('.') + suffix;
    return name;
}

std::optional<QUrl> RemoteMediaDownloadManager::useGallery(const HasThumbPath& media, const QString& galleryId,
                                                           bool useThumb) {
    platform::assertOn(platform::DispatchQueue::main());
    platform::Defaults& defaults = AppContext::current().defaults();
    const std::optional<QString> stored = defaults.string(QLatin1String(galleryIdKey));
    // The gallery id lives in the defaults, so files from an earlier run stay usable while the
    // gallery is the same. It is written after the folder is emptied: if the program stops in
    // between, the old id is still stored and the next call empties the folder again. This happens
    // even when the medium's path then proves unusable.
    if (!stored || *stored != galleryId) {
        WLog(logPrefix + "removing all previously downloaded media - now serving galleryId=" + galleryId);
        QDir(folderPath_).removeRecursively();
        QDir().mkpath(folderPath_);
        defaults.setValue(QLatin1String(galleryIdKey), galleryId);
    }
    const auto name = localFileName(useThumb ? media.pathThumb : media.path);
    if (!name) return std::nullopt;
    const QString path = QDir(folderPath_).filePath(*name);
    if (!insideFolder(folderPath_, path)) return std::nullopt;
    return QUrl::fromLocalFile(path);
}

void RemoteMediaDownloadManager::download(const HasThumbPath& media, const QString& galleryId, bool useThumb,
                                          Completion completion) {
    platform::assertOnMain();
    // Both paths must be usable, whichever was asked for, because the record keeps both. The first
    // call may empty the folder; the second then finds the id already stored.
    const auto full = useGallery(media, galleryId, false);
    if (!full) return completion(std::nullopt);
    const auto thumb = useGallery(media, galleryId, true);
    if (!thumb) return completion(std::nullopt);

    // A thumbnail request is also satisfied by a full file already on disk, but a request for the
    // full file never gets the thumbnail.
    std::vector<QUrl> candidates;
    if (useThumb) candidates.push_back(*thumb);
    candidates.push_back(*full);
    for (const QUrl& candidate : candidates) {
        if (QFileInfo(candidate.toLocalFile()).isFile()) {
            WLog(logPrefix + candidate.toLocalFile() + " already downloaded, returning it");
            return completion(candidate);
        }
    }

    const QString key = useThumb ? media.pathThumb : media.path;
    // A request for a busy path only leaves its completion, whether that path is still being
    // looked up or already downloading.
    if (downloadsInProgress_.count(key)) {
        waitingCompletionBlocks_[key].push_back(std::move(completion));
        return;
    }
    const QUrl root = QUrl::fromLocalFile(QStringLiteral("/"));
    // The placeholder goes in before the lookup starts, so a second request made meanwhile waits
    // instead of starting its own lookup. Its addresses are dummies, and downloadInProgress skips
    // it.
    downloadsInProgress_[key] = DownloadsInProgress{QString::fromLatin1(placeholderPath), root, root, useThumb, root};
    lookup_(key, ifAlive(this, [this, key, completion = std::move(completion), full = *full, thumb = *thumb,
                                useThumb](std::optional<QUrl> address, std::optional<platform::Error> error) mutable {
                didGetDownloadUrl(key, std::move(address), std::move(error), std::move(completion), full, thumb, useThumb);
            }));
}

// Swapping empties the stored list before any completion runs, so a completion that asks for the
// same path again joins a fresh list and isn't called twice.
std::vector<RemoteMediaDownloadManager::Completion> RemoteMediaDownloadManager::takeWaiters(const QString& key) {
    std::vector<Completion> waiters;
    std::swap(waiters, waitingCompletionBlocks_[key]);
    return waiters;
}

void RemoteMediaDownloadManager::didGetDownloadUrl(const QString& key, std::optional<QUrl> address,
                                                   std::optional<platform::Error> error, Completion completion,
                                                   const QUrl& full, const QUrl& thumb, bool useThumb) {
    // Only http and https addresses are fetched.
    if (address && !(address->scheme() == QLatin1String("http") || address->scheme() == QLatin1String("https")))
        address.reset();
    if (!address) {
        WLog(logPrefix + "FAILED to get downloadUrL for " + key);
        if (error) WLog(error->localizedDescription());
        // The record and the waiters are taken out before anyone is answered, so a completion may
        // call download() for this path again and start a new attempt.
        std::vector<Completion> waiters = takeWaiters(key);
        downloadsInProgress_.erase(key);
        completion(std::nullopt);
        for (auto& waiter : waiters) waiter(std::nullopt);
        return;
    }
    // The record stores the address after the host is replaced, and the transfer starts with that
    // same value; transferEnded finds the record by comparing the two.
    const QUrl url = replacingHost(*address, contentDeliveryHost_);
    downloadsInProgress_[key] = DownloadsInProgress{key, full, thumb, useThumb, url};
    waitingCompletionBlocks_[key].push_back(std::move(completion));
    WLog(logPrefix + "downloading " + key + ": " + url.toString());
    startTransfer(url);
}

std::optional<RemoteMediaDownloadManager::DownloadsInProgress> RemoteMediaDownloadManager::downloadInProgress(
    const QUrl& url) const {
    for (const auto& [key, record] : downloadsInProgress_)
        if (record.url == url && record.pathToDL != QLatin1String(placeholderPath)) return record;
    return std::nullopt;
}

void RemoteMediaDownloadManager::startTransfer(const QUrl& address) {
    if (!urlSession_) urlSession_ = new ServiceNetworkAccessManager();
    auto transfer = std::make_shared<Transfer>();
    transfer->address = address;
    transfer->file = std::make_unique<QTemporaryFile>(platform::Folders::temporary() + QStringLiteral("/media-XXXXXX"));
    transfers_.push_back(transfer);
    if (!transfer->file->open()) {
        // Posted, so the failure reaches the completions after the current call has returned.
        // There is no reply yet, which transferEnded allows for.
        asyncIfAlive(platform::DispatchQueue::main(), this,
                     [this, transfer] { transferEnded(transfer, QStringLiteral("could not open a temporary file")); });
        return;
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(0);  // our own no-progress time-out, on the Clock
    QNetworkReply* reply = urlSession_->get(request);
    transfer->reply = reply;
    // Bytes go to the file as they come; the reply never holds much.
    reply->setReadBufferSize(256 * 1024);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, transfer] {
        if (transfer->ended) return;
        const QByteArray chunk = transfer->reply->readAll();
        transfer->received += chunk.size();
        // Checked before writing, so the temporary file never grows past the limit; a file of
        // exactly the limit is accepted.
        if (transfer->received > maxFileBytes_) {
            transferEnded(transfer, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes_));
            return;
        }
        if (transfer->file->write(chunk) != chunk.size()) {
            transferEnded(transfer, QStringLiteral("could not write the file: ") + transfer->file->errorString());
            return;
        }
        // Each chunk written restarts the countdown, so the limit is on silence and not on total
        // time: a chunk at second 59 moves the deadline to second 119.
        armTimeout(transfer);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, transfer] {
        if (transfer->ended) return;
        QNetworkReply* r = transfer->reply;
        // The body of an error page also reaches the temporary file through readyRead, so this
        // check is what keeps a 404 page from becoming a medium. A reply without a status reads as
        // 0 and fails too.
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (r->error() != QNetworkReply::NoError) {
            transferEnded(transfer, r->errorString());
        } else if (status < 200 || status > 299) {
            transferEnded(transfer, QStringLiteral("HTTP status %1").arg(status));
        } else {
            // Takes in bytes that no readyRead has delivered, under the same size and write
            // checks.
            const QByteArray rest = r->readAll();
            transfer->received += rest.size();
            if (transfer->received > maxFileBytes_)
                transferEnded(transfer, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes_));
            else if (transfer->file->write(rest) != rest.size())
                transferEnded(transfer, QStringLiteral("could not write the file: ") + transfer->file->errorString());
            else
                transferEnded(transfer, std::nullopt);
        }
    });
    armTimeout(transfer);
}

void RemoteMediaDownloadManager::armTimeout(const std::shared_ptr<Transfer>& transfer) {
    platform::Clock& clock = platform::Clock::shared();
    clock.cancel(transfer->timer);
    // The timer's callback hops to the main queue and holds both manager and transfer weakly. The
    // transfer may end between the timer firing and the hop, hence the second look at ended.
    transfer->timer = clock.scheduleAfter(platform::seconds(transferTimeoutSeconds),
                                          [owner = weak_from_this(), weak = std::weak_ptr<Transfer>(transfer)] {
                                              asyncIfAlive(platform::DispatchQueue::main(), owner, [weak](RemoteMediaDownloadManager& self) {
                                                  if (const auto t = weak.lock(); t && !t->ended)
                                                      self.transferEnded(t, QStringLiteral("timed out"));
                                              });
                                          });
}

// The single end of every transfer; the first call wins. Callers pass their own shared_ptr, not an
// element of the list, because the erase below would otherwise shift the very value it compares
// with.
void RemoteMediaDownloadManager::transferEnded(const std::shared_ptr<Transfer>& transfer,
                                               const std::optional<QString>& error) {
    if (transfer->ended) return;
    transfer->ended = true;
    platform::Clock::shared().cancel(transfer->timer);
    transfers_.erase(std::remove(transfers_.begin(), transfers_.end(), transfer), transfers_.end());
    if (QNetworkReply* reply = transfer->reply) {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        if (reply->isRunning()) reply->abort();
        reply->deleteLater();
        transfer->reply = nullptr;
    }
    const auto record = downloadInProgress(transfer->address);
    if (!record) {
        transfer->file.reset();
        return;
    }

    std::optional<QUrl> answer;
    if (error) {
        WLog(QStringLiteral("RemoteMediaDownloadManager - ERROR downloading ") + transfer->address.toString() + ": " +
             *error);
    } else {
        const QUrl destination = record->useThumb ? record->fullThumbPath : record->fullPath;
        const QString target = destination.toLocalFile();
        QTemporaryFile& file = *transfer->file;
        // From here the file is removed by hand: it is either renamed to the target or deleted in
        // the failure branch. The flush result is kept because a full disk may show up only when
        // buffered bytes are written out.
        file.setAutoRemove(false);
        const bool flushed = file.flush();
        file.close();
        // The gallery may have switched meanwhile: the folder is made again.
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::rename refuses to replace an existing file, so an old one has to go first.
        QFile::remove(target);
        QFile finished(file.fileName());
        if (flushed && finished.rename(target)) {
            answer = destination;
        } else {
            WLog(QStringLiteral("RemoteMediaDownloadManager ERROR could not move file: ") +
                 (flushed ? finished.errorString() : file.errorString()));
            finished.remove();
        }
    }
    transfer->file.reset();  // a file that did not become ours goes now
    // The record is a copy, so it outlives the erase. Nothing touches the manager's members once
    // the completions start running.
    const QString key = record->pathToDL;
    downloadsInProgress_.erase(key);
    std::vector<Completion> waiters = takeWaiters(key);
    for (auto& waiter : waiters) waiter(answer);
}

}  // namespace tolva
