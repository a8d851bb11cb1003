/*
 * Keeps the media files of a session on disk for as long as some object names them, and prepares
 * the copies to upload. A process-wide table counts the holders of each path: the setters and
 * make() raise a count, while setters and the destructor lower it, and a count reaching zero
 * schedules a delayed deletion that checks the table again before removing anything. Upload
 * preparation is a separate path: one caller does the work, others queue behind it, and
 * finishPreparing() publishes the result and answers them all. Equality and hashing compare what a
 * file describes, not which object it is.
 */
#include "guestsession/GuestSessionFile.h"

#include "imaging/ImageOrientation.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "video/MovieAsset.h"
#include "video/VideoExporter.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace tolva {

namespace {

// Atomic because files may be made on several threads; each object gets its own id, variants
// included.
std::atomic<qint64> gNextId{1};

// Living file objects per path on disk.
struct PathHolders {
    std::mutex mutex;
    // A path without holders has no entry at all, so contains() is enough to tell whether it is
    // held.
    QMap<QString, int> counts;
};

PathHolders& holders() {
    // Never freed, so file objects destroyed late in the process's end can still lock the table.
    static PathHolders* instance = new PathHolders;
    return *instance;
}

// Deletions run one after another on one thread: the files of many sessions
// coming due together must not start a pool thread each.
platform::DispatchQueuePtr deletionQueue() { return platform::processQueue(QStringLiteral("GuestSessionFile.deletions")); }

// Deletes the file unless somebody has taken its path again.
void deleteUnlessHeld(const QString& path, const QString& text) {
    // Held across both the check and the removal; otherwise a new object could take the path in
    // between and lose its file.
    std::unique_lock lock(holders().mutex);
    if (holders().counts.contains(path)) return;
    WLog("GuestSessionFile DEINIT: removeItem(" + text + ")");
    QFile::remove(path);
}

// Deletions waiting for their delay, kept by the current context: when it
// ends they run at once instead of staying scheduled.
struct PendingDeletions {
    // Shared separately from its owner, so that a timer callback can keep a weak pointer and
    // notice that the context has ended.
    struct Waiting {
        std::mutex mutex;
        QMap<QString, platform::Clock::TimerId> timers;
    };
    std::shared_ptr<Waiting> waiting = std::make_shared<Waiting>();

    ~PendingDeletions() {
        QMap<QString, platform::Clock::TimerId> timers;
        {
            std::lock_guard lock(waiting->mutex);
            timers.swap(waiting->timers);
        }
        // Only deletions whose timer could still be cancelled run here; one that has already fired
        // does its own. The list was swapped out first so that its lock is not held while files
        // are removed.
        for (auto it = timers.cbegin(); it != timers.cend(); ++it)
            if (platform::Clock::shared().cancel(it.value())) deleteUnlessHeld(it.key(), QUrl::fromLocalFile(it.key()).toString());
    }
};

// Counts fields rather than objects: one file naming the same path in two fields holds it twice.
// Absent and non-local urls are ignored, here and in release().
void hold(const std::optional<QUrl>& url) {
    if (!url || !url->isLocalFile()) return;
    std::lock_guard lock(holders().mutex);
    ++holders().counts[url->toLocalFile()];
}

// Lets the path go; once nobody names it, deletes it after the delay unless
// somebody has taken it again by then.
void release(const std::optional<QUrl>& url) {
    if (!url || !url->isLocalFile()) return;
    const QString path = url->toLocalFile();
    {
        std::lock_guard lock(holders().mutex);
        auto it = holders().counts.find(path);
        if (it == holders().counts.end()) return;
        // With two variants sharing a portrait movie, the first release goes from 2 to 1 and stops
        // here; the second reaches 0, drops the entry and schedules the deletion.
        if (--it.value() > 0) return;
        holders().counts.erase(it);
    }
    const QString text = url->toString();
    if (!ContextSlots::hasCurrent()) {
        deletionQueue()->asyncAfter(GuestSessionFile::deleteDelaySeconds, [path, text] { deleteUnlessHeld(path, text); });
        return;
    }
    const std::weak_ptr<PendingDeletions::Waiting> weak = contextSlot<PendingDeletions>().waiting;
    const auto waiting = weak.lock();
    std::lock_guard lock(waiting->mutex);
    // A later release of the same path supersedes the earlier one.
    platform::Clock::shared().cancel(waiting->timers.value(path));
    // The id is shared because the callback is created before the id is known. The waiting lock is
    // held until the id is stored, and the callback takes the same lock before reading it.
    const auto id = std::make_shared<platform::Clock::TimerId>();
    *id = platform::Clock::shared().scheduleAfter(
        platform::seconds(GuestSessionFile::deleteDelaySeconds), [weak, id, path, text] {
            deletionQueue()->async([weak, id, path, text] {
                if (const auto waiting = weak.lock()) {
                    std::lock_guard lock(waiting->mutex);
                    // A later release of the path may have put its own timer here by now, and that
                    // entry must stay.
                    if (waiting->timers.value(path) == *id) waiting->timers.remove(path);
                }
                // Runs even if the context is gone, since the holder table alone decides whether
                // the file goes.
                deleteUnlessHeld(path, text);
            });
        });
    waiting->timers[path] = *id;
}

// Converting a double outside the integer's range is undefined behaviour, so such values become 0
// first. The upper test uses >= because the largest qint64 rounds up to 2^63 as a double, which no
// longer fits. 1079.9 gives 1079.
qint64 truncated(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= double(std::numeric_limits<qint64>::max()) || value <= double(std::numeric_limits<qint64>::min()))
        return 0;
    return qint64(value);
}

QString lastComponent(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

}  // namespace

GuestSessionFile::GuestSessionFile(QString id, const QUrl& url, const QString& filename, bool isCollage,
                                   MimeType mimeType)
    : id(std::move(id)), filename(filename), isCollage(isCollage), mimeType(mimeType), url(url), variantOfUrl(url) {}

GuestSessionFile::Ptr GuestSessionFile::make(const QUrl& url, const QString& filename, bool isCollage,
                                             std::optional<QSizeF> size, MimeType mimeType,
                                             std::optional<QUrl> portraitUrl, std::optional<QString> templateId,
                                             std::optional<DudidEzorurScene> scene,
                                             std::optional<ImageFilter::FilterType> filter) {
    Ptr file(new GuestSessionFile(QString::number(gNextId.fetch_add(1)), url, filename, isCollage, mimeType));
    // The constructor does not count the main url, so it is held here, matching the release in the
    // destructor.
    hold(url);
    file->setPortraitUrl(std::move(portraitUrl));
    file->templateId = std::move(templateId);
    file->scene = std::move(scene);
    file->filter = filter;
    if (size) file->setSize(*size);
    file->shutterDate = QDateTime::currentDateTime();
    return file;
}

GuestSessionFile::~GuestSessionFile() {
    // Each field held its path once; a path goes when its last holder does.
    release(url);
    release(portraitUrl_);
    release(uploadUrl_);
}

void GuestSessionFile::setSize(QSizeF size) {
    width = truncated(size.width());
    height = truncated(size.height());
}

// Takes the new path before letting the old one go. Setting the same path again moves the count
// from 1 to 2 and back to 1, so no deletion is scheduled. After the swap the parameter carries the
// old value.
void GuestSessionFile::setPortraitUrl(std::optional<QUrl> url) {
    hold(url);
    std::swap(portraitUrl_, url);
    release(url);
}

void GuestSessionFile::setUploadUrl(std::optional<QUrl> url) {
    hold(url);
    std::swap(uploadUrl_, url);
    release(url);
}

// Gives 0 for a path that nobody holds.
int GuestSessionFile::holdersOf(const QString& path) {
    std::lock_guard lock(holders().mutex);
    return holders().counts.value(path);
}

QString GuestSessionFile::description() const {
    QString sceneText = QStringLiteral("nil");
    if (scene) {
        // A scene whose asset has no local url is printed as "nil", just like a missing scene.
        if (auto local = LocalAssetSeam::localUrl(scene->storagePath)) sceneText = lastComponent(*local);
    }
    return "GuestSessionFile " + id + ": url=" + lastComponent(url) + " templateId=" + templateId.value_or("nil") +
           " scene=" + sceneText + " filter=" + (filter ? rawValue(*filter) : QStringLiteral("nil")) +
           " isCollage=" + (isCollage ? "true" : "false") + " w=" + QString::number(width) +
           " h=" + QString::number(height) + " mimeType=" + tolva::description(mimeType);
}

GuestSessionFile::Ptr GuestSessionFile::variant(const QUrl& newUrl) {
    if (newUrl == url) return shared_from_this();
    Ptr made = make(newUrl, filename, isCollage, size(), mimeType, portraitUrl_, templateId, scene, filter);
    // Carries the first medium through a chain: a variant of a variant still names the original
    // url. The prepared upload copy is not carried over, so the variant prepares its own.
    made->variantOfUrl = variantOfUrl;
    made->shutterDate = shutterDate;
    made->uploadCreated = uploadCreated;
    made->upload = upload;
    made->assetId = assetId;
    return made;
}

QUrl uploadUrlFor(const QUrl& url) {
    const QString path = url.toLocalFile();
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    // A dot before the last slash belongs to a folder name. "/a/b.mp4" gives "/a/b-upload.mp4",
    // and "/a.x/b" gives "/a.x/b-upload".
    if (dot <= slash) return QUrl::fromLocalFile(path + "-upload");
    return QUrl::fromLocalFile(path.left(dot) + "-upload" + path.mid(dot));
}

// A call finds the copy ready and completes at once, finds a preparation under way and queues, or
// starts one itself. A failure leaves no upload url, so the next call tries again.
void GuestSessionFile::prepareDataForUpload(std::function<void()> completion) {
    {
        std::unique_lock lock(preparing_);
        if (!uploadUrl_ && isPreparing_) {
            preparedWaiters_.push_back(std::move(completion));
            return;
        }
        if (uploadUrl_) {
            // Unlocked first because the completion may call back into this file, and the mutex is
            // not recursive.
            lock.unlock();
            completion();
            return;
        }
        isPreparing_ = true;
        preparedWaiters_.push_back(std::move(completion));
    }
    const QUrl target = uploadUrlFor(url);
    WLog("GuestSessionFile preparingDataForUpload() - " + filename);

    if (imageMimeTypes.contains(mimeType)) {
        const double quality = ImageProcessor::jpgCompressionQuality(ImageProcessor::JPGCompressionUseCase::uploadPhoto);
        WLog("Lossy image coding (2) - prepareDataForUpload() enocding JPG with quality=" + QString::number(quality));
        std::optional<QByteArray> jpeg;
        QFile in(url.toLocalFile());
        if (in.open(QIODevice::ReadOnly)) {
            if (auto decoded = platform::decodeImage(in.readAll())) {
                OrientedImage image;
                image.bitmap = decoded->bitmap;
                image.orientation = imageOrientation(decoded->exifOrientation);
                jpeg = ImageProcessor::uiImageToJPGData(image, ImageProcessor::JPGCompressionUseCase::uploadPhoto);
            }
        }
        bool written = false;
        if (jpeg) {
            QFile out(target.toLocalFile());
            // A short write counts as a failure, and the partial file is removed because no object
            // holds its path yet.
            written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(*jpeg) == jpeg->size();
            out.close();
            if (!written) QFile::remove(target.toLocalFile());
        }
        if (!written) WLog("prepareDataForUpload: ERROR could create JPG from " + tolva::description(mimeType));
        finishPreparing(written ? std::optional<QUrl>(target) : std::nullopt, MimeType::jpg);
        return;
    }

    MovieAssetPtr asset = MovieAsset::url(url);
    std::optional<int> cap;
    // A 30 fps movie is exported at 24, while one at 25 gets no cap.
    if (asset->hasVideo() && asset->nominalFrameRate() > 26.0) {
        WLog("GuestSessionFile: reducing FPS from " + QString::number(asset->nominalFrameRate()) + " on final export");
        cap = 24;
    }
    auto made = VideoExporter::make(nullptr, asset, target, QStringLiteral("prepareDataForUpload"), true, cap,
                                    std::nullopt, false);
    if (!made) {
        finishPreparing(std::nullopt, std::nullopt);
        return;
    }
    {
        // Stored under the lock because finishPreparing() takes the exporter out under the same
        // one.
        std::lock_guard lock(preparing_);
        exporter = made;
    }
    // Holds the file until the export has answered, so the completion runs.
    auto self = shared_from_this();
    made->exportAsset([self, target](bool ok) {
        if (!ok) WLog("GuestSessionFile prepareDataForUpload(): VideoExporter FAILED");
        self->finishPreparing(ok ? std::optional<QUrl>(target) : std::nullopt, std::nullopt);
    });
}

void GuestSessionFile::finishPreparing(std::optional<QUrl> target, std::optional<MimeType> type) {
    std::vector<std::function<void()>> waiting;
    std::shared_ptr<VideoExporter> done;
    {
        std::lock_guard lock(preparing_);
        // On failure the upload url and MIME type stay as they were; waiters learn the outcome
        // from uploadUrl().
        if (target) {
            setUploadUrl(std::move(target));
            if (type) mimeType = *type;
        }
        // Moved to a local so that the exporter is destroyed after the lock is released and the
        // completions have run.
        done = std::move(exporter);
        exporter.reset();
        isPreparing_ = false;
        waiting.swap(preparedWaiters_);
    }
    // Called without the lock, so a completion may start another preparation.
    for (auto& completion : waiting) completion();
}

// Leaves out the id, the shutter date and the upload copy, so two separately made objects can be
// equal.
bool GuestSessionFile::operator==(const GuestSessionFile& o) const {
    return filename == o.filename && isCollage == o.isCollage && width == o.width && height == o.height &&
           mimeType == o.mimeType && uploadCreated == o.uploadCreated && assetId == o.assetId && url == o.url &&
           portraitUrl_ == o.portraitUrl_ && templateId == o.templateId && scene == o.scene && filter == o.filter;
}

// Mixes in the same fields that operator== compares, so equal files hash alike. Several of them
// can change, and changing one while the file is a key in a hash container would make it
// unfindable.
size_t qHash(const GuestSessionFile& f, size_t seed) {
    seed = qHashMulti(seed, f.filename, quint8(f.isCollage), f.width, f.height, rawValue(f.mimeType),
                      quint8(f.uploadCreated));
    if (f.assetId) seed = qHashMulti(seed, *f.assetId);
    seed = qHashMulti(seed, f.url);
    if (f.portraitUrl()) seed = qHashMulti(seed, *f.portraitUrl());
    if (f.templateId) seed = qHashMulti(seed, *f.templateId);
    if (f.scene) seed = qHash(*f.scene, seed);
    if (f.filter) seed = qHashMulti(seed, rawValue(*f.filter));
    return seed;
}

bool sameFile(const GuestSessionFile::Ptr& a, const GuestSessionFile::Ptr& b) {
    if (!a || !b) return !a && !b;
    // The pointer comparison comes first and spares the field comparison for the same object.
    return a == b || *a == *b;
}

}  // namespace tolva
