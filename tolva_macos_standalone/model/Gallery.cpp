/*
 * Converts gallery records to and from documents, derives an expiry kind and a forced attract
 * screen from them, and brings a gallery's media and sessions from snapshots into the cache.
 * addMediaListener() attaches a live query whose snapshots reach handleMediaSnapshot(); that and
 * handleSessionSnapshot() share one template, which decodes the documents, updates the cached
 * gallery, calls the completion and then firebaseDataDidChange(). The gallery must already be in
 * the cache for its lists to be kept there; otherwise only the completion receives them.
 */
#include "model/Gallery.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/FirebaseBackedObject.h"
#include "model/FirebaseDataDidChange.h"
#include "model/RecordFromDocument.h"
#include "platform/foundation/Clock.h"

namespace tolva {

namespace {
// The keys of a stored GalleryQuota, read and written alike.
namespace GalleryQuotaKeys {
// The quota is a nested document, so its mediaCount is separate from the gallery's key of the same
// name.
const QString mediaCount = QStringLiteral("mediaCount");
const QString addUntil = QStringLiteral("addUntil");
}  // namespace GalleryQuotaKeys

// The keys of a stored Gallery, read and written alike.
namespace GalleryKeys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString firstMediaDate = QStringLiteral("firstMediaDate");
const QString lastMediaDate = QStringLiteral("lastMediaDate");
const QString zipDownloadedByTenantDate = QStringLiteral("zipDownloadedByTenantDate");
const QString name = QStringLiteral("name");
const QString passcode = QStringLiteral("passcode");
const QString storagePath = QStringLiteral("storagePath");
const QString kBytes = QStringLiteral("kBytes");
const QString sessionsOnlyFlag = QStringLiteral("sessionsOnlyFlag");
const QString zipPath = QStringLiteral("zipPath");
const QString mediaCount = QStringLiteral("mediaCount");
const QString expired = QStringLiteral("expired");
const QString numberOfDaysTilExpiry = QStringLiteral("numberOfDaysTilExpiry");
const QString url = QStringLiteral("url");
const QString quota = QStringLiteral("quota");
const QString customHtmlEncoded = QStringLiteral("customHtmlEncoded");
const QString superPasscode = QStringLiteral("superPasscode");
const QString privilegeFlags = QStringLiteral("privilegeFlags");
const QString slug = QStringLiteral("slug");
const QString expiryDate = QStringLiteral("expiryDate");
}  // namespace GalleryKeys

// Galleries created after 2024-04-01 13:00:00 UTC have the new short lifetime.
constexpr qint64 kNewGalleryCutoffSecs = 1711976400;
// The prefix without the last dash picks the flag, and the separator with the dash cuts the screen
// id out of it, so the two texts must stay in step.
const QString kForcedAttractPrefix = QStringLiteral("forced-attract");
const QString kForcedAttractSeparator = QStringLiteral("forced-attract-");

// A timestamp, else whole seconds from integer milliseconds since 1970.
std::optional<QDateTime> expiryDateOf(const DocumentReader& r) {
    const QString& key = GalleryKeys::expiryDate;
    // The timestamp form is tried first; the integer form is the fallback, and when neither reads
    // the gallery simply has no expiry date.
    if (auto date = r.tolerant<QDateTime>(key)) return date;
    // Integer division drops the milliseconds: 1711976400500 becomes 1711976400 seconds.
    if (auto ms = r.tolerant<qint64>(key)) return QDateTime::fromSecsSinceEpoch(*ms / 1000, Qt::UTC);
    return std::nullopt;
}

// For tenant t1 and gallery g1 this gives tenants-v1/t1/galleries/g1, to which callers append
// /media or /sessions.
QString galleryPath(const QString& tenantId, const QString& galleryId) {
    return QStringLiteral("tenants-v1/") + tenantId + QStringLiteral("/galleries/") + galleryId;
}

// A document that yields no record is skipped, so the result can be shorter than the snapshot; the
// rest keep the snapshot's order.
template <class Record>
std::vector<Record> readSnapshot(const platform::cloud::QuerySnapshot& snapshot) {
    std::vector<Record> records;
    for (const platform::cloud::DocumentSnapshot& document : snapshot.documents()) {
        if (std::optional<Record> record = recordFromDocument<Record>(document)) records.push_back(std::move(*record));
    }
    return records;
}

// Attaches a gallery's media or sessions from one snapshot (or reports the
// failure), then tells the action delegate that data has arrived.
template <class Record, class Completion>
void handleSnapshot(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                    const std::optional<platform::Error>& error, const Completion& completion, const QString& galleryId,
                    std::optional<std::vector<Record>> Gallery::*field, const QString& changedLine,
                    const QString& noSnapshotLine) {
    // On failure the cached lists stay as they were and the completion gets nullopt, which differs
    // from the empty vector of a collection without documents. firebaseDataDidChange() is not
    // called, as nothing new arrived.
    if (!snapshot) {
        WLog(noSnapshotLine + (error ? error->localizedDescription() : QStringLiteral("nil")));
        if (completion) completion(std::nullopt, galleryId);
        return;
    }
    // This counts the documents received, not the records decoded from them.
    WLog(changedLine + QString::number(snapshot->count()));
    std::vector<Record> records = readSnapshot<Record>(*snapshot);
    auto& cache = Gallery::cache();
    // The member pointer selects media or sessions. find() is used because operator[] on a QMap
    // would insert a blank gallery for an unknown id. The list is copied, not moved, since the
    // completion still needs it, and the gallery observers are not notified by this in-place edit.
    if (auto it = cache.find(galleryId); it != cache.end()) (*it).*field = records;
    if (completion) completion(records, galleryId);
    // Comes last, so the waiting handler already finds the new list in the cache.
    firebaseDataDidChange();
}
}  // namespace

Gallery::GalleryQuota Gallery::GalleryQuota::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    GalleryQuota q;
    q.mediaCount = r.optional<qint64>(GalleryQuotaKeys::mediaCount);
    q.addUntil = r.optional<QDateTime>(GalleryQuotaKeys::addUntil);
    return q;
}

QVariantMap Gallery::GalleryQuota::encode() const {
    DocumentWriter w;
    w.setIfPresent(GalleryQuotaKeys::mediaCount, mediaCount);
    w.setIfPresent(GalleryQuotaKeys::addUntil, addUntil);
    return w.take();
}

// The required keys decide whether a gallery can be read at all; a key read with tolerant() only
// leaves its own field absent.
Gallery Gallery::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Gallery g;
    g.id = r.tolerant<QString>(GalleryKeys::id);
    g.createdDate = r.tolerant<QDateTime>(GalleryKeys::createdDate);
    g.modifiedDate = r.tolerant<QDateTime>(GalleryKeys::modifiedDate);
    g.firstMediaDate = r.tolerant<QDateTime>(GalleryKeys::firstMediaDate);
    g.lastMediaDate = r.tolerant<QDateTime>(GalleryKeys::lastMediaDate);
    g.zipDownloadedByTenantDate = r.tolerant<QDateTime>(GalleryKeys::zipDownloadedByTenantDate);
    g.name = r.required<QString>(GalleryKeys::name);
    g.passcode = r.tolerant<QString>(GalleryKeys::passcode);
    g.storagePath = r.tolerant<QString>(GalleryKeys::storagePath);
    g.kBytes = r.tolerant<qint64>(GalleryKeys::kBytes);
    g.sessionsOnlyFlag = r.required<bool>(GalleryKeys::sessionsOnlyFlag);
    g.zipPath = r.tolerant<QString>(GalleryKeys::zipPath);
    g.mediaCount = r.required<qint64>(GalleryKeys::mediaCount);
    g.expiryDate = expiryDateOf(r);
    g.expired = r.requiredNullable<bool>(GalleryKeys::expired);
    g.numberOfDaysTilExpiry = r.requiredNullable<qint64>(GalleryKeys::numberOfDaysTilExpiry);
    g.url = r.tolerant<QUrl>(GalleryKeys::url);
    // A malformed quota costs only the quota, not the whole gallery.
    g.quota = r.tolerant<GalleryQuota>(GalleryKeys::quota);
    g.customHtmlEncoded = r.tolerant<QString>(GalleryKeys::customHtmlEncoded);
    g.superPasscode = r.tolerant<QString>(GalleryKeys::superPasscode);
    // A missing list becomes an empty one, so forcedAttractScreenId() can loop without a check.
    // encode() then writes that empty list out.
    g.privilegeFlags = r.tolerant<QStringList>(GalleryKeys::privilegeFlags).value_or(QStringList{});
    g.slug = r.tolerant<QString>(GalleryKeys::slug);
    return g;
}

// The media and sessions lists are left out, as they live in collections of their own below the
// gallery. Absent fields write no key, so a merging write leaves their stored values in place.
QVariantMap Gallery::encode() const {
    DocumentWriter w;
    w.setIfPresent(GalleryKeys::id, id);
    w.setIfPresent(GalleryKeys::createdDate, createdDate);
    w.set(GalleryKeys::name, name);
    w.setIfPresent(GalleryKeys::passcode, passcode);
    w.setIfPresent(GalleryKeys::storagePath, storagePath);
    w.setIfPresent(GalleryKeys::firstMediaDate, firstMediaDate);
    w.setIfPresent(GalleryKeys::lastMediaDate, lastMediaDate);
    w.setIfPresent(GalleryKeys::kBytes, kBytes);
    w.set(GalleryKeys::sessionsOnlyFlag, sessionsOnlyFlag);
    w.setIfPresent(GalleryKeys::zipDownloadedByTenantDate, zipDownloadedByTenantDate);
    w.setIfPresent(GalleryKeys::zipPath, zipPath);
    w.set(GalleryKeys::mediaCount, mediaCount);
    w.setIfPresent(GalleryKeys::expiryDate, expiryDate);
    w.setIfPresent(GalleryKeys::expired, expired);
    w.setIfPresent(GalleryKeys::numberOfDaysTilExpiry, numberOfDaysTilExpiry);
    w.setIfPresent(GalleryKeys::url, url);
    w.setIfPresent(GalleryKeys::quota, quota);
    w.setIfPresent(GalleryKeys::customHtmlEncoded, customHtmlEncoded);
    w.setIfPresent(GalleryKeys::superPasscode, superPasscode);
    w.setIfPresent(GalleryKeys::modifiedDate, modifiedDate);
    w.set(GalleryKeys::privilegeFlags, privilegeFlags);
    w.setIfPresent(GalleryKeys::slug, slug);
    return w.take();
}

QString Gallery::debugDescription() const {
    return QStringLiteral("Gallery id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(": ") + name;
}

// The order of the tests matters, as each one relies on the smaller ranges having returned
// already. With 10 days the result is 3 whatever the age; with 100 days it is 0 for a new gallery
// and 1 for an older one; 300 gives 1 and 368 gives 2. An absent day count is taken as 0 and so
// gives 3.
int Gallery::expiryKind() const {
    // A gallery without a creation date is treated as created now.
    const QDateTime created = createdDate.value_or(platform::Clock::shared().currentDate());
    // The cutoff is scaled to milliseconds to match. The comparison is strict, so a gallery
    // created exactly at the cutoff is not new.
    const bool isNew = created.toMSecsSinceEpoch() > kNewGalleryCutoffSecs * 1000;
    const qint64 days = numberOfDaysTilExpiry.value_or(0);
    if (days < 15) return 3;
    if (days < 200 && isNew) return 0;
    if (days < 368) return 1;
    return 2;
}

// The first flag with the prefix decides, even when it yields no id; later flags are not tried.
std::optional<QString> Gallery::forcedAttractScreenId() const {
    for (const QString& flag : privilegeFlags) {
        if (!flag.startsWith(kForcedAttractPrefix)) continue;
        // "forced-attract-abc" splits into an empty part and "abc", so the id is the second of
        // two. Keeping empty parts is essential, as the leading one would otherwise vanish and the
        // count would be 1. A bare "forced-attract" gives one part and hence no id, while
        // "forced-attract-" gives an empty id rather than none.
        const QStringList parts = flag.split(kForcedAttractSeparator, Qt::KeepEmptyParts);
        if (parts.size() == 2) return parts[1];
        return std::nullopt;
    }
    return std::nullopt;
}

// Galleries share the sessions' database, so the media and sessions collections below resolve
// against the same one.
std::shared_ptr<platform::cloud::Database> Gallery::database() { return Session::database(); }

std::optional<QString> Gallery::pathToCollection(const std::optional<QString>& tenantId) {
    if (!tenantId) return std::nullopt;
    return QStringLiteral("tenants-v1/") + *tenantId + QStringLiteral("/galleries");
}

// Needs both ids, since a gallery that has no id yet has no document path to hang the media under.
std::optional<platform::cloud::CollectionReference> Gallery::mediaCollection(const std::optional<QString>& tenantId) const {
    if (!tenantId || !id) return std::nullopt;
    return mediaCollection(*tenantId, *id);
}

// Returns a reference even without a database; collectionIn() then makes reads on it report the
// error, which arrives as a missing snapshot.
platform::cloud::CollectionReference Gallery::mediaCollection(const QString& tenantId, const QString& galleryId) {
    return collectionIn(database(), galleryPath(tenantId, galleryId) + QStringLiteral("/media"));
}

platform::cloud::CollectionReference Gallery::sessionsCollection(const QString& tenantId, const QString& galleryId) {
    return collectionIn(Session::database(), galleryPath(tenantId, galleryId) + QStringLiteral("/sessions"));
}

// The collection must belong to galleryId, because the id alone decides which cached gallery
// receives the records. The id and completion are captured by value, as snapshots arrive after
// this call has returned. The caller gets the registration and needs it to end the query.
std::shared_ptr<platform::cloud::ListenerRegistration> Gallery::addMediaListener(
    const platform::cloud::CollectionReference& collection, const QString& galleryId, MediaCompletion completion) {
    WLog(QStringLiteral("Gallery: adding mediaListener for ") + collection.path());
    return collection.addSnapshotListener([galleryId, completion](const auto& snapshot, const auto& error) {
        handleMediaSnapshot(snapshot, error, completion, galleryId);
    });
}

void Gallery::handleMediaSnapshot(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                  const std::optional<platform::Error>& error, const MediaCompletion& completion,
                                  const QString& galleryId) {
    handleSnapshot<Media>(snapshot, error, completion, galleryId, &Gallery::media,
                          QStringLiteral("Gallery mediaListener, mediaChanged: docs.count="),
                          QStringLiteral("Gallery mediaListener: no snapshot. Error: "));
}

// The record type and the member pointer must match, so passing &Gallery::media here would not
// compile.
void Gallery::handleSessionSnapshot(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                    const std::optional<platform::Error>& error, const SessionsCompletion& completion,
                                    const QString& galleryId) {
    handleSnapshot<Session>(snapshot, error, completion, galleryId, &Gallery::sessions,
                            QStringLiteral("Gallery sessonListener, sessionChanged: docs.count="),
                            QStringLiteral("Gallery sessionListener: no snapshot. Error: "));
}

}  // namespace tolva
