// The manager's detection of new files on a watched storage and their
// download, one at a time, into the temporary folder.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/Core/TWLFileSystemItem.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/DeviceIdentifiers.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace tolva {

using namespace TarnwellCore;

namespace {
// The one operation code that fileSystemChanged acts on; other changes to the file system are
// dropped.
constexpr int addedOperation = 1;

// Hashes the object's address, not its name or content. The same file delivered as another object
// therefore counts as not yet retried.
std::size_t itemHash(const TWLFileSystemItem* item) { return std::hash<const void*>{}(item); }

// One batch of loadMetadataAndFilter: the items that passed, in the order
// their handlers finished, and what was seen.
struct FilterBatch {
    // Guards passed, since metadata handlers may finish on different threads. The other shared
    // values are atomics.
    std::mutex m;
    TarnwellManager::ItemList passed;
    // Starts at 1 for the loop that hands out the items, so that fast answers cannot end the batch
    // early. With two files it rises to 3, their handlers bring it back to 1, and the loop's own
    // leave makes it 0.
    std::atomic<int> pending{1};
    std::atomic<bool> sawJPG{false};
    std::atomic<bool> sawOtherExtension{false};
    std::function<void(TarnwellManager::ItemList)> completion;
};

// One download: the stream blocks' shared state.
struct Download {
    // Weak, because the item is given blocks that hold this Download. A strong pointer would keep
    // both alive for as long as the item kept its blocks.
    std::weak_ptr<TWLFileSystemItem> item;
    QString name;
    QString path;
    bool image = false;
    QFile file;
    // Bytes written so far, or -1 once a write or flush has failed. The end block asks for at
    // least 1, so a failed file and an empty one are both turned down.
    qint64 written = 0;
    // The largest chunk so far; a shorter one can then be recognised as the stream's last.
    qint64 largestChunk = 0;
    // Handed over at its last byte, before the camera's stream ended.
    bool handedOver = false;
    // The end of the stream and the end of the hand-over can come in either order. Whichever is
    // second starts the next download.
    bool streamEnded = false;
    std::function<void()> afterStream;  // the next download, once the stream ended
};

// Closes the file; false when its last bytes could not be written.
bool closeDownloadFile(Download& d) {
    // QFile::close() returns nothing, so the flush is what reveals a failed write. A file that was
    // not open counts as flushed.
    const bool flushed = !d.file.isOpen() || d.file.flush();
    d.file.close();
    return flushed;
}
}  // namespace

// Runs change with m_ held, so the function passed in should be short and not call back into the
// manager. Returns false, without running it, when there is no camera. The queue sizes are taken
// under the lock and logged after it.
bool TarnwellManager::changeCamera(const std::function<void(TarnwellCamera&)>& change) {
    qsizetype before = 0;
    qsizetype after = 0;
    {
        std::lock_guard lock(m_);
        if (!camera_) return false;
        before = camera_->fileItemsToDownload.size();
        change(*camera_);
        after = camera_->fileItemsToDownload.size();
    }
    if (before != after) WLog(QStringLiteral("TarnwellCamera fileItemsToDownload: %1 -> %2").arg(before).arg(after));
    return true;
}

QString TarnwellManager::temporaryFolder() { return QDir::tempPath() + QStringLiteral("/TarnwellManager"); }

// Keeps only the part after the last slash or backslash, drops control characters and folds runs
// of dots: "DCIM/100\IMG..1.jpg" becomes "IMG.1.jpg". The replacement is repeated because one pass
// turns four dots into two.
QString TarnwellManager::safeDownloadName(const QString& name, bool image) {
    QString last = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    QString clean;
    for (const QChar c : last)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) clean += c;
    while (clean.contains(QStringLiteral(".."))) clean.replace(QStringLiteral(".."), QStringLiteral("."));
    // A name with nothing usable left, such as one ending in a slash, gets eight random
    // characters, so that nameless files do not all share one path.
    if (clean.isEmpty() || clean == QStringLiteral("."))
        return QStringLiteral("tolvaevents-") + randomAlphanumericString(8) + (image ? QStringLiteral(".jpg") : QStringLiteral(".mp4"));
    return clean;
}

void TarnwellManager::setDownloadedDataHandler(DownloadedDataHandler handler) {
    std::lock_guard lock(m_);
    downloadedDataHandler_ = std::move(handler);
}

void TarnwellManager::handleDownloadedData(const QUrl& url, MimeType type, std::function<void()> done) {
    DownloadedDataHandler handler;
    {
        std::lock_guard lock(m_);
        // Copied under the lock and called outside it, so a handler may set another handler
        // without a deadlock.
        handler = downloadedDataHandler_;
    }
    // The chain goes on once, whatever becomes of the file.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared by all copies of goOn, so a handler that calls it twice still starts the
    // next download only once.
    auto goOn = [once, done = std::move(done)] {
        if (!once->exchange(true) && done) done();
    };
    // A handler that is set takes the place of handOverDownloadedData and becomes responsible for
    // calling goOn.
    if (handler) return handler(url, type, std::move(goOn));
    // With the manager gone nobody takes the file, but goOn is still called so that the caller is
    // not left waiting.
    platform::DispatchQueue::main()->async([weak = weak_from_this(), url, type, goOn] {
        if (const auto self = weak.lock()) self->handOverDownloadedData(url, type, goOn);
        else goOn();
    });
}

void TarnwellManager::fileSystemChanged(int operation, const std::optional<ItemList>& items) {
    const auto wrapper = tarnwellCamera();
    if (!wrapper || operation != addedOperation || !items) return;
    // Files that appear just after connecting may be the card's existing ones, so they are ignored
    // until photo taking has begun or floodGuardSeconds have passed.
    if (!wrapper->everBeganTakingPhotos) {
        const auto since = wrapper->facts.connectionDate
                               ? wrapper->facts.connectionDate->msecsTo(platform::Clock::shared().currentDate())
                               : 0;
        // Without a connection date the files are ignored as well. The absolute value keeps a
        // clock that was set back from blocking for long: an hour back gives a large distance,
        // which passes.
        if (!wrapper->facts.connectionDate || std::abs(since) <= qint64(floodGuardSeconds * 1000)) {
            WLog(QStringLiteral("TarnwellManager fileSystemChanged: IGNORING EARLY STARTUP/FLOOD PHOTOS"));
            return;
        }
    }
    WLog(QStringLiteral("TarnwellManager fileSystemChanged: detected an addOp on filesystem, loading..."));
    loadMetadataAndFilter(*items, [weak = weak_from_this()](ItemList passed) {
        WLog(QStringLiteral("TarnwellManager fileSystemChanged: detected ") + QString::number(passed.size()) +
             QStringLiteral(" images/videos added"));
        asyncIfAlive(platform::DispatchQueue::main(), weak, [passed](TarnwellManager& self) { self.queueDownloads(passed); });
    });
}

// Loads each item's metadata and passes on JPEGs and known videos. A folder's children are loaded
// too, but a folder inside that folder is not opened. The completion runs on main, once, after the
// last item has left the batch.
void TarnwellManager::loadMetadataAndFilter(ItemList items, std::function<void(ItemList)> completion) {
    auto batch = std::make_shared<FilterBatch>();
    batch->completion = std::move(completion);
    const auto weak = weak_from_this();
    auto leave = [weak](const std::shared_ptr<FilterBatch>& b) {
        // Only the call that brings the count to 0 goes on. By then every handler has finished, so
        // passed can be read without its lock.
        if (--b->pending != 0) return;
        asyncIfAlive(platform::DispatchQueue::main(), weak, [b](TarnwellManager& self) {
            const auto wrapper = self.tarnwellCamera();
            // Tells the user only if nothing usable has come from this camera so far. A raw file
            // that arrives in the same batch as a JPEG sets sawJPG and raises no notice.
            if (!b->sawJPG && b->sawOtherExtension && wrapper && wrapper->seenCountJPG == 0 && wrapper->seenCountVideo == 0)
                platform::NotificationCenter::defaultCenter().post(cameraNeedsSetToJPGNotification);
            auto done = std::move(b->completion);
            done(b->passed);
        });
    };
    auto handle = [weak, leave](const std::shared_ptr<FilterBatch>& b, const std::shared_ptr<TWLFileSystemItem>& item,
                                const std::optional<platform::Error>& error) {
        const auto self = weak.lock();
        if (self && error) {
            WLog(QStringLiteral("TarnwellManager loadMetadataAndFilter: WARNING, got error loading metadata for an item: ") +
                 error->localizedDescription());
        } else if (self && item->isKnownImageType() && !item->name().isEmpty()) {
            const QString name = item->name();
            const QString extension = QFileInfo(name).suffix().toLower();
            // The suffix is already in lower case, so "IMG_1.JPG" passes. "IMG_1.ARW" is counted
            // and left out, although its type is a known image.
            if (extension != QStringLiteral("jpg") && extension != QStringLiteral("jpeg")) {
                WLog(QStringLiteral("TarnwellManager loadMetadataAndFilter: WARNING, don't know file extension for ") + name);
                b->sawOtherExtension = true;
                self->changeCamera([](TarnwellCamera& w) { ++w.seenCountNotJPG; });
            } else {
                {
                    std::lock_guard lock(b->m);
                    b->passed.append(item);
                    WLog(QStringLiteral("TarnwellManager loadMetadataAndFilter: added ") + name + QStringLiteral(", count=") +
                         QString::number(b->passed.size()));
                }
                b->sawJPG = true;
                self->changeCamera([](TarnwellCamera& w) { ++w.seenCountJPG; });
            }
        } else if (self && item->isKnownVideoType() && !item->name().isEmpty()) {
            {
                // Videos pass by their type alone, with no check of the extension.
                std::lock_guard lock(b->m);
                b->passed.append(item);
                WLog(QStringLiteral("TarnwellManager loadMetadataAndFilter: found video ") + item->name());
            }
            self->changeCamera([](TarnwellCamera& w) { ++w.seenCountVideo; });
        }
        // Reached on every path, errors included, and after any append. An item that did not leave
        // would keep the batch from completing.
        leave(b);
    };
    // A manager gone meanwhile answers for the item at once.
    auto loadFile = [weak, handle](const std::shared_ptr<FilterBatch>& b, const std::shared_ptr<TWLFileSystemItem>& item) {
        // Counted before anything asynchronous starts, and before the manager is checked, because
        // handle() always takes one off again.
        ++b->pending;
        const auto self = weak.lock();
        if (!self) return handle(b, item, unknownError());
        self->retryOnBusy(
            [item](CommandCompletion answer) {
                // The library's camera is driven from main.
                platform::DispatchQueue::main()->async([item, answer] { item->loadMetadata(answer); });
            },
            0, true, false, [b, item, handle](const std::optional<platform::Error>& error) { handle(b, item, error); });
    };
    for (const auto& item : items) {
        if (!item) continue;
        if (auto folder = std::dynamic_pointer_cast<TWLFileSystemFolderItem>(item)) {
            // The folder holds a place of its own until its children are known and counted. The
            // batch can complete only after the loadFolders callback has come.
            ++batch->pending;
            loadFolders({folder}, [folder, batch, loadFile, leave] {
                for (const auto& child : folder->children().value_or(ItemList{})) loadFile(batch, child);
                leave(batch);
            });
        } else {
            loadFile(batch, item);
        }
    }
    // Gives back the initial 1. An empty list therefore ends here, with an empty result.
    leave(batch);
}

void TarnwellManager::queueDownloads(const ItemList& items) {
    platform::assertOnMain();
    for (const auto& item : items) {
        const QString name = item->name();
        // An item without a name cannot be compared with the list, so it is queued each time it is
        // reported.
        if (name.isEmpty()) {
            WLog(QStringLiteral("TarnwellManager fileSystemChanged: WARNING, no filename found for fileItem, assuming we "
                                "aren't donwloading it already"));
        } else if (fileItemNamesDownloading_.contains(name)) {
            WLog(QStringLiteral("TarnwellManager fileSystemChanged: ") + name + QStringLiteral(" is already in the list. Ignoring!"));
            continue;
        } else {
            WLog(QStringLiteral("TarnwellManager fileSystemChagned: added ") + name +
                 QStringLiteral(" to fileItemsToDownload and fileItemNamesDownloading"));
            // The name stays in the list until the queue has run empty, not just until its own
            // file is done. A file reported twice during one run is therefore downloaded once.
            fileItemNamesDownloading_.append(name);
        }
        changeCamera([&item](TarnwellCamera& w) { w.fileItemsToDownload.append(item); });
    }
    // The running chain takes the new items from the queue by itself. A second call would start
    // two streams side by side.
    if (downloadingSomething_) {
        WLog(QStringLiteral("TarnwellManager fileSystemChanged: NOT calling downloadRemaining since downloadingSomething"));
        return;
    }
    WLog(QStringLiteral("TarnwellManager fileSystemChanged: calling downloadRemaining()"));
    // Without a session the capture is driven from the camera, so it is announced here, before its
    // files are fetched.
    if (!session()) {
        auto& center = platform::NotificationCenter::defaultCenter();
        center.post(captureStartingNotification);
        // A camera-driven capture that has nothing to download ends here.
        const auto wrapper = tarnwellCamera();
        if (!wrapper || wrapper->fileItemsToDownload.isEmpty()) center.post(mediaProducedCompleteNotification);
    }
    downloadRemaining();
}

// Takes one item from the queue and starts its stream. The end of that download leads back here
// through downloadFinished, until the queue is empty.
void TarnwellManager::downloadRemaining() {
    platform::assertOnMain();
    std::shared_ptr<TWLFileSystemItem> item;
    // Taking the item out happens under the manager's lock. With no camera, or with an empty
    // queue, item stays null and the run ends below.
    changeCamera([&item](TarnwellCamera& w) {
        if (!w.fileItemsToDownload.isEmpty()) item = w.fileItemsToDownload.takeFirst();
    });
    if (!item) {
        downloadingSomething_ = false;
        WLog(QStringLiteral("TarnwellManager downloadRemaining: done, clearing self.fileItemNamesDownloading which contains: [") +
             fileItemNamesDownloading_.join(QStringLiteral(", ")) + QStringLiteral("]"));
        // From here on, the same file names are accepted again.
        fileItemNamesDownloading_.clear();
        // The card's new files are in: a camera in file access for a still
        // goes back to shooting.
        if (stillOnCard_ && stillOnCard_->inFileAccess) returnToShootingAfterStill();
        return;
    }
    downloadingSomething_ = true;
    const bool image = item->isKnownImageType();
    if (!image && !item->isKnownVideoType()) {
        WLog(QStringLiteral("TarnwellManager downloadRemaining: WARNING, NOT DOWNLOADING ") +
             (item->name().isEmpty() ? QStringLiteral("n/a") : item->name()) + QStringLiteral(" size=") +
             QString::number(item->size()) + QStringLiteral(" bc not a known image/video type"));
        // The item is already out of the queue, so calling again moves on to the next one and ends
        // when none is left.
        downloadRemaining();
        return;
    }
    // The blocks share this object, and their captures keep it alive until the stream has let go
    // of them.
    auto d = std::make_shared<Download>();
    d->item = item;
    d->image = image;
    d->name = safeDownloadName(item->name(), image);
    const QString folder = temporaryFolder();
    WLog(QStringLiteral("TarnwellManager downloadRemaining: downloading name=") + d->name + QStringLiteral(" to ") + folder);
    const auto main = platform::DispatchQueue::main();
    // The first block opens the file, the second writes the chunks and the third judges the
    // result. What the first returns reaches the others as context: a string stands for an opened
    // file, and an empty QVariant makes them fail.
    item->streamItemWithPreflightBlock(
        [d, folder](TWLFileSystemItem& it) -> QVariant {
            WLog(QStringLiteral("TarnwellManager downloadRemaining preflightBlock: item size is ") + QString::number(it.size()));
            // Done for every download, so a temporary folder that was removed in between is made
            // again.
            QDir().mkpath(folder);
            d->path = folder + QLatin1Char('/') + d->name;
            d->file.setFileName(d->path);
            // Truncate clears what an earlier try left under the same name. Unbuffered lets a full
            // disk show up in write() and not only later.
            if (!d->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                WLog(QStringLiteral("TarnwellManager downloadRemaining: ERROR could not init OutputStream"));
                return {};
            }
            return d->name;
        },
        main,
        [d, weak = weak_from_this()](TWLFileSystemItem& it, const QByteArray& chunk, const QVariant& context) {
            // The file is closed and in other hands by now, so further data cannot be added and
            // the stream is cancelled.
            if (d->handedOver) {
                WLog(QStringLiteral("TarnwellManager: ERROR, ") + d->name + QStringLiteral(" grew after it was handed over"));
                return TWLFileStreamInstruction::Cancel;
            }
            if (!d->file.isOpen() || chunk.isEmpty() || context.typeId() != QMetaType::QString) {
                WLog(QStringLiteral("TarnwellManager: ERROR, chunkDeliveryBlock bailing out"));
                return TWLFileStreamInstruction::Cancel;
            }
            WLog(QStringLiteral("TarnwellManager downloadRemaining: ") + d->name + QStringLiteral(" wrote ") +
                 QString::number(d->written) + QStringLiteral(" bytes of ") + QString::number(it.size()) + QStringLiteral(" bytes"));
            // The whole chunk, or the download fails.
            for (qint64 at = 0; at < chunk.size();) {
                const qint64 n = d->file.write(chunk.constData() + at, chunk.size() - at);
                // Zero counts as failure too; otherwise the loop would not advance and would run
                // forever.
                if (n < 1) {
                    WLog(QStringLiteral("TarnwellManager downloadRemaining: ") + d->name +
                         QStringLiteral(" - ERROR WRITING TO TEMP FILE"));
                    // The end block still runs its checks after the cancel; this mark makes it
                    // fail the download and remove the partial file.
                    d->written = -1;
                    return TWLFileStreamInstruction::Cancel;
                }
                at += n;
            }
            d->written += chunk.size();
            // A chunk shorter than an earlier one that brings the file to its
            // size is the stream's last: the file is handed over now, not
            // after the camera's closing pause.
            const bool last = quint64(d->written) == quint64(it.size()) && chunk.size() < d->largestChunk;
            // Updated after the test, so that a chunk is compared with earlier ones only. For 2500
            // bytes in chunks of 1000, 1000 and 500, the third is recognised as last. With 2000
            // bytes in two equal chunks, or a file in a single chunk, the test stays false and the
            // end block hands the file over.
            d->largestChunk = std::max<qint64>(d->largestChunk, chunk.size());
            if (last) {
                // Closed before the hand-over, so that the receiver finds the complete file on
                // disk.
                if (!closeDownloadFile(*d)) {
                    WLog(QStringLiteral("TarnwellManager downloadRemaining: ") + d->name +
                         QStringLiteral(" - ERROR WRITING TO TEMP FILE"));
                    d->written = -1;
                    return TWLFileStreamInstruction::Cancel;
                }
                // Set before downloadFinished, so that later blocks of this stream neither write
                // to the file nor report it a second time.
                d->handedOver = true;
                if (const auto self = weak.lock())
                    self->downloadFinished(d->item.lock(), true, d->path, d->image,
                                           [d](std::function<void()> next) {
                                               // Parks the next download until the camera has ended
                                               // this stream, or starts it now if that has happened
                                               // already. std::exchange empties the slot first, so
                                               // it runs once.
                                               d->afterStream = std::move(next);
                                               if (d->streamEnded) std::exchange(d->afterStream, nullptr)();
                                           });
            }
            return TWLFileStreamInstruction::Continue;
        },
        main,
        [d, weak = weak_from_this()](TWLFileSystemItem&, const std::optional<platform::Error>& error, const QVariant& context) {
            if (d->handedOver) {
                if (error)
                    WLog(QStringLiteral("TarnwellManager: ") + d->name + QStringLiteral(" was in hand when its stream ended with ") +
                         error->localizedDescription());
                // The file has already been reported as good, so an error here changes nothing. If
                // the next download is not parked yet, this flag starts it as soon as it arrives.
                d->streamEnded = true;
                if (d->afterStream) std::exchange(d->afterStream, nullptr)();
                return;
            }
            // Has to be read before the close, after which isOpen() is false in any case.
            const bool opened = d->file.isOpen();
            if (!closeDownloadFile(*d)) d->written = -1;
            const auto self = weak.lock();
            if (!self) return;
            // All of these are needed: no stream error, a file that was open, the string from the
            // first block, at least one byte written, and the file present on disk.
            const bool succeeded = !error && opened && context.typeId() == QMetaType::QString && d->written >= 1 &&
                                   QFile::exists(d->path);
            if (!succeeded) {
                WLog(QStringLiteral("TarnwellManager: ERROR downloading ") + d->name + QStringLiteral(" - ") +
                     (error ? error->localizedDescription() : QStringLiteral("nil error")));
                // The path is empty if the first block did not run, and then there is nothing to
                // remove.
                if (!d->path.isEmpty()) QFile::remove(d->path);
            }
            // The stream has ended, so no afterStream is passed and the next download need not
            // wait for it.
            self->downloadFinished(d->item.lock(), succeeded, d->path, d->image);
        },
        main);
}

void TarnwellManager::downloadFinished(const std::shared_ptr<TWLFileSystemItem>& item, bool succeeded, const QString& path,
                                       bool image, std::function<void(std::function<void()>)> afterStream) {
    const auto weak = weak_from_this();
    // The hand-over may finish on any thread, while downloadRemaining asserts main.
    std::function<void()> next = [weak] {
        asyncIfAlive(platform::DispatchQueue::main(), weak, [](TarnwellManager& self) { self.downloadRemaining(); });
    };
    if (afterStream)
        next = [next, afterStream] {
            // On main, where the stream's blocks run.
            platform::DispatchQueue::main()->async([next, afterStream] { afterStream(next); });
        };
    if (succeeded) {
        const auto wrapper = tarnwellCamera();
        // Taken from the queue: with items waiting it stays true and queueDownloads only appends
        // to them.
        downloadingSomething_ = wrapper && !wrapper->fileItemsToDownload.isEmpty();
        WLog(QStringLiteral("TarnwellManager downloadRemaining: download of ") + QFileInfo(path).fileName() +
             QStringLiteral(" complete, setting downloadingSomething set to ") +
             (downloadingSomething_ ? QStringLiteral("true") : QStringLiteral("false")));
        const QUrl url = QUrl::fromLocalFile(path);
        const MimeType type = image ? MimeType::jpg : MimeType::mp4;
        // The file is handed on away from main. Passing next as the completion makes the following
        // download wait until this file has been dealt with.
        asyncIfAlive(platform::DispatchQueue::global(), weak,
                     [url, type, next](TarnwellManager& self) { self.handleDownloadedData(url, type, next); });
        return;
    }
    bool retry = false;
    // An item that no longer exists cannot be queued again, so it is given up without a retry.
    if (item)
        changeCamera([&](TarnwellCamera& w) {
            const std::size_t hash = itemHash(item.get());
            // Each item gets one second chance. If its hash is already listed, retry stays false
            // and the queue moves on.
            if (w.retriedFileItemHashes.contains(hash)) return;
            retry = true;
            w.retriedFileItemHashes.append(hash);
            // Put at the front, so the retry comes before the items that are waiting.
            w.fileItemsToDownload.prepend(item);
        });
    if (!retry) {
        downloadRemaining();
        return;
    }
    WLog(QStringLiteral("TarnwellManager: will RETRY download of this item in 3 sec"));
    // downloadingSomething_ is still true during this pause, so files found meanwhile are only
    // queued and do not start a second chain.
    asyncAfterIfAlive(platform::DispatchQueue::main(), downloadRetrySeconds, this,
                      [](TarnwellManager& self) { self.downloadRemaining(); });
}

}  // namespace tolva
