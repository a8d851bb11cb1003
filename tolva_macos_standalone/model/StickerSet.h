#pragma once
// A set of sticker images that guests may place on their photos. Documents
// of "stickerSets-v1", read strictly, fetched once each per process into a
// cache by document id (no live query, no observers).

#include "model/LayerContainer.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::cloud {
class Database;
}

namespace tolva {

struct StickerSet {
    static constexpr const char* typeName = "StickerSet";
    static constexpr const char* collectionPath = "stickerSets-v1";

    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QDateTime> createdDate;   // the database's time when written empty
    std::optional<QDateTime> modifiedDate;  // a plain timestamp
    std::optional<QString> createdBy;       // never read from the document
    QString name;
    QString nameInsensitive;
    QStringList owners;
    QStringList storagePaths;  // the sticker images
    QSizeF sizePixels;
    std::vector<LayerContainer> _layers;  // the set's preview composition
    std::optional<QString> imageStoragePath;
    std::optional<QString> imageStorageUrl;
    qint64 schemaVersion = 1;

    static StickerSet decode(const QVariantMap& document);
    QVariantMap encode() const;

    std::optional<QString> pathToCollection() const { return QString::fromLatin1(collectionPath); }
    static std::shared_ptr<platform::cloud::Database> database();

    const std::vector<LayerContainer>& layers() const { return _layers; }

    using Cache = QMap<QString, StickerSet>;
    static Cache& cache();
    // Ids already decoded into the cache; retrieve() skips them.
    static QSet<QString>& retrievedIds();
    // Empties the cache and the fetched ids (sign-out), so that the sets
    // come back with the next sign-in; a fetch still under way brings
    // nothing back.
    static void clear();

    // Fetches, once, the sets the account may use (its own id, "public" and,
    // when it has one, its reseller's marker) and caches those not fetched
    // before; starts the asset downloader after the last new one. Returns at
    // once; does nothing without an account.
    static void retrieve(const std::optional<QString>& uid, const std::optional<QString>& resellerUid);

    // Started after a request that brought new sets (the asset downloader's
    // start() once it exists).
    static void setDownloaderStart(std::function<void()> start);
};

}  // namespace tolva
