/*
 * Converts sticker sets to and from their stored documents and keeps the fetched ones in a cache
 * belonging to the current context. retrieve() queries the sets an account may use, applyFetched()
 * stores those not seen before and then wakes the downloader. clear() empties the cache and raises
 * the generation number, by which a late answer is recognised and dropped.
 */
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
// The keys of a stored StickerSet, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString owners = QStringLiteral("owners");
const QString storagePaths = QStringLiteral("storagePaths");
const QString name = QStringLiteral("name");
const QString nameInsensitive = QStringLiteral("nameInsensitive");
const QString schemaVersion = QStringLiteral("schemaVersion");
const QString layers = QStringLiteral("layers");
const QString sizePixels = QStringLiteral("sizePixels");
const QString imageStoragePath = QStringLiteral("imageStoragePath");
const QString imageStorageUrl = QStringLiteral("imageStorageUrl");
const QString modifiedDate = QStringLiteral("modifiedDate");
}  // namespace Keys

// The state of one context, reached through contextSlot, so that contexts do not share sets, ids
// or the downloader callback.
struct StickerSets {
    StickerSet::Cache cache;
    QSet<QString> retrievedIds;
    std::function<void()> downloaderStart;
    // Moves on with every clear(), so that a fetch made before a sign-out
    // brings nothing back after it; each context starts a range of its own.
    quint64 generation = nextRange();

    // Spaces the contexts 2^32 apart: the first starts at 4294967296, the second at 8589934592. An
    // answer asked for in one context therefore does not match the generation of another unless
    // one is cleared some four billion times. The counter is atomic, so two contexts made at once
    // still get different ranges.
    static quint64 nextRange() {
        static std::atomic<quint64> contexts{0};
        return (contexts.fetch_add(1) + 1) << 32;
    }
};

std::function<void()>& downloaderStart() { return contextSlot<StickerSets>().downloaderStart; }
quint64& generation() { return contextSlot<StickerSets>().generation; }

// Documents whose id was already retrieved are filtered out first, so a cached set is not
// refreshed by a later fetch until clear() forgets its id.
void applyFetched(const platform::cloud::QuerySnapshot& snapshot) {
    QList<platform::cloud::DocumentSnapshot> fresh;
    for (const auto& document : snapshot.documents())
        if (!StickerSet::retrievedIds().contains(document.documentID())) fresh.append(document);
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const QString id = fresh[i].documentID();
        WLog(QStringLiteral("StickerSet retrieve() getting stickerSet id=") + id);
        try {
            // Decoding throws on a bad document. The id is recorded only after success, so a
            // failed set is tried again by the next retrieve(), and the remaining documents still
            // get their turn.
            StickerSet set = StickerSet::decode(fresh[i].data());
            set.id = id;
            WLog(QStringLiteral("StickerSet retrieve(), retrieved id=") + id);
            StickerSet::cache().insert(id, std::move(set));
            StickerSet::retrievedIds().insert(id);
        } catch (const std::exception&) {
            WLog(QStringLiteral("StickerSet retrieve(): ERROR - could not decode StickerSet for id=") + id);
        }
        // Runs once, after the last fresh document, even if that one failed to decode. With 3
        // fresh documents it fires at i = 2; with none the loop is not entered and nothing is
        // started.
        if (i == fresh.size() - 1 && downloaderStart()) downloaderStart()();
    }
}
}  // namespace

// The id field may be missing, since applyFetched() sets the id from the document's own.
StickerSet StickerSet::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    StickerSet s;
    s.id = r.optional<QString>(Keys::id);
    s.createdDate = r.optional<QDateTime>(Keys::createdDate);
    s.owners = r.required<QStringList>(Keys::owners);
    s.storagePaths = r.required<QStringList>(Keys::storagePaths);
    s.name = r.required<QString>(Keys::name);
    s.nameInsensitive = r.required<QString>(Keys::nameInsensitive);
    s.schemaVersion = r.required<qint64>(Keys::schemaVersion);
    s._layers = r.required<std::vector<LayerContainer>>(Keys::layers);
    s.sizePixels = r.required<QSizeF>(Keys::sizePixels);
    s.imageStoragePath = r.optional<QString>(Keys::imageStoragePath);
    s.imageStorageUrl = r.optional<QString>(Keys::imageStorageUrl);
    s.modifiedDate = r.optional<QDateTime>(Keys::modifiedDate);
    return s;
}

QVariantMap StickerSet::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.set(Keys::owners, owners);
    w.set(Keys::storagePaths, storagePaths);
    w.set(Keys::name, name);
    w.set(Keys::nameInsensitive, nameInsensitive);
    w.set(Keys::schemaVersion, schemaVersion);
    w.set(Keys::layers, _layers);
    w.set(Keys::sizePixels, sizePixels);
    w.setIfPresent(Keys::imageStoragePath, imageStoragePath);
    w.setIfPresent(Keys::imageStorageUrl, imageStorageUrl);
    w.setIfPresent(Keys::modifiedDate, modifiedDate);
    return w.take();
}

// Names no app, unlike Session::database(), which asks for a particular one.
std::shared_ptr<platform::cloud::Database> StickerSet::database() { return platform::cloud::Database::database(); }

// Returns the live cache of the current context, so changes through the reference take effect
// directly.
StickerSet::Cache& StickerSet::cache() { return contextSlot<StickerSets>().cache; }

QSet<QString>& StickerSet::retrievedIds() { return contextSlot<StickerSets>().retrievedIds; }

// The generation has to move along with the emptying; otherwise a pending answer would fill the
// cache again. The downloader callback stays set.
void StickerSet::clear() {
    ++generation();
    cache().clear();
    retrievedIds().clear();
}

void StickerSet::setDownloaderStart(std::function<void()> start) { downloaderStart() = std::move(start); }

// Does nothing without a user id or a database. A set matches if its owners include any one of the
// texts: for uid "u1" and reseller "r1" these are "u1", "public" and "reseller-r1".
void StickerSet::retrieve(const std::optional<QString>& uid, const std::optional<QString>& resellerUid) {
    const auto db = database();
    if (!uid || !db) return;
    QVariantList owners{*uid, QStringLiteral("public")};
    if (resellerUid) owners.append(QStringLiteral("reseller-") + *resellerUid);
    db->collection(QString::fromLatin1(collectionPath))
        .whereFieldArrayContainsAny(Keys::owners, owners)
        .getDocuments([asked = generation()](const auto& snapshot, const auto& error) {
            // Compares the number captured when asking with the current one, before even an error
            // is logged.
            if (asked != generation()) return;
            if (error) {
                WLog(QStringLiteral("StickerSet retrieve(): error: ") + error->localizedDescription());
                return;
            }
            if (snapshot) applyFetched(*snapshot);
        });
}

}  // namespace tolva
