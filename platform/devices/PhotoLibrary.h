#pragma once
// The photo library on Linux: albums are folders under the user's Pictures
// folder, an asset is a picture or movie file in one of them, and its local
// identifier is its path relative to the library's root. Identifiers that
// would leave the root (absolute paths, "..", links out) name no asset.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

enum class AssetMediaType { unknown, image, video };

struct PhotoAsset {
    QString localIdentifier;  // "Album/name.jpg"
    QString filePath;         // absolute
    AssetMediaType mediaType = AssetMediaType::unknown;
    QDateTime creationDate;
    // An MPEG-4 family movie (mp4, m4v, mov).
    bool isMPEG4Movie() const;
};

class PhotoLibrary {
public:
    static PhotoLibrary& shared();

    // The user's Pictures folder unless overridden (tests).
    QString root() const;
    void overrideRoot(std::optional<QString> root);

    // Album folder names, sorted.
    QStringList albums() const;
    // Pictures and movies of one album, or of every album and the root when
    // none is named; oldest first, then by identifier.
    QList<PhotoAsset> assets(const std::optional<QString>& album = std::nullopt) const;
    std::optional<PhotoAsset> asset(const QString& localIdentifier) const;

    // Change blocks. An album name is one folder name (no separators).
    bool createAlbum(const QString& name);
    // Copies `sourceFile` into the album (made when missing; the library's
    // root for an empty name) under a name not yet taken; the new asset's
    // identifier, none on failure.
    std::optional<QString> addAsset(const QString& sourceFile, const QString& album, QString* error = nullptr);

    static AssetMediaType mediaTypeOf(const QString& fileName);

private:
    PhotoLibrary() = default;
    std::optional<QString> rootOverride_;
};

}  // namespace platform
