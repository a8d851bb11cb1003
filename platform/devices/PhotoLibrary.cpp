/*
 * Answers each query by reading the folder tree at that moment; no listing is kept between calls.
 * Every path starts from root(), which returns the override or the user's Pictures folder, and
 * mediaTypeOf() decides by suffix which files count as assets. The override is the only changing
 * state. The mutex is held just while it is read or replaced, not during disk work.
 */
#include "platform/devices/PhotoLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace platform {
namespace {

// Not recursive: root() takes this mutex, so code already holding it must not call root().
std::mutex& lock() {
    static std::mutex m;
    return m;
}

// An album name becomes exactly one path component below the root. "Trips" passes; "..", "a/b" and
// an empty name do not.
bool validAlbumName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

}  // namespace

bool PhotoAsset::isMPEG4Movie() const {
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    return suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v") || suffix == QLatin1String("mov");
}

PhotoLibrary& PhotoLibrary::shared() {
    static PhotoLibrary library;
    return library;
}

QString PhotoLibrary::root() const {
    std::lock_guard guard(lock());
    if (rootOverride_) return *rootOverride_;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::home().filePath(QStringLiteral("Pictures")) : pictures;
}

void PhotoLibrary::overrideRoot(std::optional<QString> r) {
    std::lock_guard guard(lock());
    rootOverride_ = std::move(r);
}

// Looks only at the text after the last dot, lower-cased, and never opens the file: "IMG.JPG"
// gives "jpg", an image, while "a.tar.gz" gives "gz", unknown.
AssetMediaType PhotoLibrary::mediaTypeOf(const QString& fileName) {
    static const QStringList images{"jpg", "jpeg", "png", "heic", "heif", "gif", "bmp", "webp", "tif", "tiff"};
    static const QStringList videos{"mp4", "m4v", "mov"};
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (images.contains(suffix)) return AssetMediaType::image;
    if (videos.contains(suffix)) return AssetMediaType::video;
    return AssetMediaType::unknown;
}

QStringList PhotoLibrary::albums() const {
    QDir dir(root());
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

QList<PhotoAsset> PhotoLibrary::assets(const std::optional<QString>& album) const {
    const QString base = root();
    QList<PhotoAsset> found;
    const auto add = [&](const QString& folder) {
        QDir dir(folder);
        // Lists this folder alone, without descending, and leaves out files that are links.
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            const AssetMediaType type = mediaTypeOf(info.fileName());
            if (type == AssetMediaType::unknown) continue;
            // Some filesystems record no birth time; the modification time then stands in, so the
            // sort below has a date.
            found << PhotoAsset{QDir(base).relativeFilePath(info.absoluteFilePath()), info.absoluteFilePath(), type,
                                info.birthTime().isValid() ? info.birthTime() : info.lastModified()};
        }
    };
    if (album) {
        // A refused name gives an empty list, as does an album that does not exist.
        if (!validAlbumName(*album)) return {};
        add(QDir(base).filePath(*album));
    } else {
        add(base);
        for (const QString& a : albums()) add(QDir(base).filePath(a));
    }
    // Files with equal dates are ordered by identifier, so the result does not depend on the order
    // the folders were read in.
    std::stable_sort(found.begin(), found.end(), [](const PhotoAsset& a, const PhotoAsset& b) {
        return a.creationDate != b.creationDate ? a.creationDate < b.creationDate
                                                : a.localIdentifier < b.localIdentifier;
    });
    return found;
}

// Resolves links and ".." first and checks where the path really ends, so "Trips/../../x.jpg" is
// judged by its target.
std::optional<PhotoAsset> PhotoLibrary::asset(const QString& localIdentifier) const {
    if (localIdentifier.isEmpty() || QDir::isAbsolutePath(localIdentifier) || localIdentifier.contains(QChar(0)))
        return std::nullopt;
    // The root is resolved too: were Pictures itself a link, a resolved file path would not begin
    // with the unresolved root.
    const QString base = QFileInfo(root()).canonicalFilePath();
    if (base.isEmpty()) return std::nullopt;
    const QFileInfo info(QDir(base).filePath(localIdentifier));
    const QString canonical = info.canonicalFilePath();
    // The added slash matters: without it, root "/u/Pictures" would also match
    // "/u/Pictures2/a.jpg". A missing file has an empty canonical path.
    if (canonical.isEmpty() || !canonical.startsWith(base + QLatin1Char('/')) || !info.isFile()) return std::nullopt;
    const AssetMediaType type = mediaTypeOf(canonical);
    if (type == AssetMediaType::unknown) return std::nullopt;
    return PhotoAsset{QDir(base).relativeFilePath(canonical), canonical, type,
                      info.birthTime().isValid() ? info.birthTime() : info.lastModified()};
}

// mkpath also succeeds for a folder that exists, so making an album twice is no error.
bool PhotoLibrary::createAlbum(const QString& name) {
    return validAlbumName(name) && QDir().mkpath(QDir(root()).filePath(name));
}

std::optional<QString> PhotoLibrary::addAsset(const QString& sourceFile, const QString& album, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QFileInfo source(sourceFile);
    // The source is checked before any folder is made, so a refused file leaves no new album
    // behind.
    if (!source.isFile()) return fail(QStringLiteral("no such file: ") + sourceFile);
    if (mediaTypeOf(source.fileName()) == AssetMediaType::unknown)
        return fail(QStringLiteral("not a picture or movie: ") + source.fileName());
    if (!album.isEmpty() && !createAlbum(album)) return fail(QStringLiteral("cannot make the album ") + album);
    if (album.isEmpty() && !QDir().mkpath(root())) return fail(QStringLiteral("cannot make the library"));
    const QDir dir(album.isEmpty() ? root() : QDir(root()).filePath(album));
    QString name = source.fileName();
    // With "a.jpg" taken this tries "a-1.jpg", then "a-2.jpg", until a name is free.
    for (int n = 1; dir.exists(name); ++n)
        name = QStringLiteral("%1-%2.%3").arg(source.completeBaseName()).arg(n).arg(source.suffix());
    // QFile::copy does not overwrite: a file that took the name since the check above makes this
    // fail.
    if (!QFile::copy(sourceFile, dir.filePath(name))) return fail(QStringLiteral("copy failed: ") + name);
    return album.isEmpty() ? name : album + QLatin1Char('/') + name;
}

}  // namespace platform
