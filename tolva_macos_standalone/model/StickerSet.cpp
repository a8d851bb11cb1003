#include "model/StickerSet.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/QuerySnapshot.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <atomic>

namespace tolva {

namespace {
struct StickerSets {
    StickerSet::Cache cache;
    QSet<QString> retrievedIds;
    std::function<void()> downloaderStart;
    // Moves on with every clear(), so that a fetch made before a sign-out
    // brings nothing back after it; each context starts a range of its own.
    quint64 generation = nextRange();

    static quint64 nextRange() {
        static std::atomic<quint64> contexts{0};
        return (contexts.fetch_add(1) + 1) << 32;
    }
};

std::function<void()>& downloaderStart() { return contextSlot<StickerSets>().downloaderStart; }
quint64& generation() { return contextSlot<StickerSets>().generation; }

void applyFetched(const platform::cloud::QuerySnapshot& snapshot) {
    QList<platform::cloud::DocumentSnapshot> fresh;
    for (const auto& document : snapshot.documents())
        if (!StickerSet::retrievedIds().contains(document.documentID())) fresh.append(document);
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const QString id = fresh[i].documentID();
        WLog(QStringLiteral("StickerSet retrieve() getting stickerSet id=") + id);
        try {
            StickerSet set = StickerSet::decode(fresh[i].data());
            set.id = id;
            WLog(QStringLiteral("StickerSet retrieve(), retrieved id=") + id);
            StickerSet::cache().insert(id, std::move(set));
            StickerSet::retrievedIds().insert(id);
        } catch (const std::exception&) {
            WLog(QStringLiteral("StickerSet retrieve(): ERROR - could not decode StickerSet for id=") + id);
        }
        if (i == fresh.size() - 1 && downloaderStart()) downloaderStart()();
    }
}
}  // namespace

StickerSet StickerSet::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    StickerSet s;
    s.id = r.optional<QString>(QStringLiteral("id"));
    s.createdDate = r.optional<QDateTime>(QStringLiteral("createdDate"));
    s.owners = r.required<QStringList>(QStringLiteral("owners"));
    s.storagePaths = r.required<QStringList>(QStringLiteral("storagePaths"));
    s.name = r.required<QString>(QStringLiteral("name"));
    s.nameInsensitive = r.required<QString>(QStringLiteral("nameInsensitive"));
    s.schemaVersion = r.required<qint64>(QStringLiteral("schemaVersion"));
    s._layers = r.required<std::vector<LayerContainer>>(QStringLiteral("layers"));
    s.sizePixels = r.required<QSizeF>(QStringLiteral("sizePixels"));
    s.imageStoragePath = r.optional<QString>(QStringLiteral("imageStoragePath"));
    s.imageStorageUrl = r.optional<QString>(QStringLiteral("imageStorageUrl"));
    s.modifiedDate = r.optional<QDateTime>(QStringLiteral("modifiedDate"));
    return s;
}

QVariantMap StickerSet::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("owners"), owners);
    w.set(QStringLiteral("storagePaths"), storagePaths);
    w.set(QStringLiteral("name"), name);
    w.set(QStringLiteral("nameInsensitive"), nameInsensitive);
    w.set(QStringLiteral("schemaVersion"), schemaVersion);
    w.set(QStringLiteral("layers"), _layers);
    w.set(QStringLiteral("sizePixels"), sizePixels);
    w.setIfPresent(QStringLiteral("imageStoragePath"), imageStoragePath);
    w.setIfPresent(QStringLiteral("imageStorageUrl"), imageStorageUrl);
    w.setIfPresent(QStringLiteral("modifiedDate"), modifiedDate);
    return w.take();
}

std::shared_ptr<platform::cloud::Database> StickerSet::database() { return platform::cloud::Database::database(); }

StickerSet::Cache& StickerSet::cache() { return contextSlot<StickerSets>().cache; }

QSet<QString>& StickerSet::retrievedIds() { return contextSlot<StickerSets>().retrievedIds; }

void StickerSet::clear() {
    ++generation();
    cache().clear();
    retrievedIds().clear();
}

void StickerSet::setDownloaderStart(std::function<void()> start) { downloaderStart() = std::move(start); }

void StickerSet::retrieve(const std::optional<QString>& uid, const std::optional<QString>& resellerUid) {
    const auto db = database();
    if (!uid || !db) return;
    QVariantList owners{*uid, QStringLiteral("public")};
    if (resellerUid) owners.append(QStringLiteral("reseller-") + *resellerUid);
    db->collection(QString::fromLatin1(collectionPath))
        .whereFieldArrayContainsAny(QStringLiteral("owners"), owners)
        .getDocuments([asked = generation()](const auto& snapshot, const auto& error) {
            if (asked != generation()) return;
            if (error) {
                WLog(QStringLiteral("StickerSet retrieve(): error: ") + error->localizedDescription());
                return;
            }
            if (snapshot) applyFetched(*snapshot);
        });
}

}  // namespace tolva
