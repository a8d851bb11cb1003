/*
 * Stamps a picture's file, looks the stamp up in the current context's cache, and on a miss
 * decodes the file and turns it upright. The lock is held only inside find() and keep(), not while
 * decoding, so two threads that miss the same file may both decode it.
 */
#include "imaging/ScenePictureCache.h"

#include "imaging/ImageDrawing.h"
#include "imaging/ImageOrientation.h"
#include "platform/imaging/ImageCodec.h"
#include "support/ContextSlots.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <list>
#include <mutex>

namespace tolva {

namespace {

constexpr std::size_t maxPictures = 4;
// 128 MiB of decoded pixels, not file bytes. At 4 bytes a pixel a 6000 x 4000 picture takes
// 96,000,000 bytes, so one fits but two do not.
constexpr qint64 maxBytes = qint64(128) << 20;

struct FileStamp {
    QString path;
    qint64 modified = 0;
    qint64 size = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return FileStamp{info.absoluteFilePath(), info.lastModified().toMSecsSinceEpoch(), info.size()};
}

std::optional<QImage> decodeUpright(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto decoded = platform::decodeImage(file.readAll());
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    QImage bitmap = decoded->bitmap;
    const ImageOrientation orientation = imageOrientation(decoded->exifOrientation);
    const auto upright = transformForOrientation(orientation, ImageOrientation::up,
                                                 displaySize(QSizeF(bitmap.size()), orientation));
    if (!upright.transform.isIdentity() || upright.swap) bitmap = redrawn(bitmap, upright.transform, upright.swap);
    return bitmap;
}

}  // namespace

// The context's pictures, most recently used first.
struct ScenePictureCache {
    std::mutex mutex;
    std::list<std::pair<FileStamp, QImage>> pictures;

    std::optional<QImage> find(const FileStamp& stamp) {
        std::lock_guard lock(mutex);
        for (auto it = pictures.begin(); it != pictures.end(); ++it)
            if (it->first == stamp) {
                // splice moves the node to the front without copying the picture, so front() is
                // the match.
                pictures.splice(pictures.begin(), pictures, it);
                return pictures.front().second;
            }
        return std::nullopt;
    }

    void keep(const FileStamp& stamp, const QImage& picture) {
        // Such a picture would exceed the limit as the first entry, and the loop below would then
        // drop the whole list.
        if (picture.sizeInBytes() > maxBytes) return;
        std::lock_guard lock(mutex);
        // Removes the entry for an earlier state of the file, or the same one if another thread
        // stored it meanwhile.
        std::erase_if(pictures, [&](const auto& entry) { return entry.first.path == stamp.path; });
        pictures.emplace_front(stamp, picture);
        qint64 bytes = 0;
        std::size_t kept = 0;
        for (auto it = pictures.begin(); it != pictures.end(); ++it) {
            bytes += it->second.sizeInBytes();
            // The first entry past either limit goes with everything older, even if a smaller old
            // picture would still fit.
            if (++kept > maxPictures || bytes > maxBytes) {
                pictures.erase(it, pictures.end());
                break;
            }
        }
    }
};

std::optional<QImage> uprightScenePicture(const QString& path) {
    const auto stamp = stampOf(path);
    if (!stamp) return std::nullopt;
    // Without a current context there is no cache to use, so each call decodes.
    if (!ContextSlots::hasCurrent()) return decodeUpright(path);
    auto& cache = contextSlot<ScenePictureCache>();
    if (auto kept = cache.find(*stamp)) return kept;
    auto picture = decodeUpright(path);
    // Kept only when the file did not change while it was read.
    if (picture && stampOf(path) == stamp) cache.keep(*stamp, *picture);
    return picture;
}

}  // namespace tolva
