/*
 * Remembers captured photos by asset id and saves them as one JSON document under a single
 * defaults key. A record starts without session details; updatePhotoMedia fills them in later, and
 * from then on photoMedia can find it through a second map keyed by media id. That map holds
 * copies and is not saved, so it is rebuilt from the main one after loading. Both changing methods
 * write the whole document again while holding the mutex, and readers get copies.
 */
#include "assets/PhotoMediaStore.h"

#include "services/AppContext.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tolva {
namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

// One JSON value as compact text.
QByteArray jsonText(const QJsonValue& value) {
    // The value is wrapped in an array because a QJsonDocument holds only an array or an object at
    // its top level. Cutting off the outer brackets leaves the bare value: ["a"] becomes "a",
    // quotes and escapes included.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Members in the order given, unlike QJsonObject, which sorts them.
class OrderedObject {
public:
    // The first member writes the opening brace and later ones a comma, so empty text doubles as
    // the sign that nothing was added yet. Names are not checked for duplicates.
    void add(const QString& name, const QJsonValue& value) {
        text_ += (text_.isEmpty() ? "{" : ",") + jsonText(name) + ':' + jsonText(value);
    }
    // The json must already be one complete value, since it is inserted unchecked; encodeDocument
    // uses this to nest finished records.
    void addRaw(const QString& name, const QByteArray& json) {
        text_ += (text_.isEmpty() ? "{" : ",") + jsonText(name) + ':' + json;
    }
    QByteArray finish() const { return text_.isEmpty() ? QByteArray("{}") : text_ + '}'; }

private:
    QByteArray text_;
};

QByteArray encodeRecord(const PhotoMediaStore::PhotoMedia& m) {
    OrderedObject o;
    o.add("assetId", m.assetId);
    o.add("tenantId", m.tenantId);
    o.add("galleryId", m.galleryId);
    // Stored as seconds since the reference date, with milliseconds as the fraction: 978307201500
    // ms since 1970 becomes 1.5.
    o.add("createdDate", double(m.createdDate.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch);
    o.add("templateId", m.templateId);
    o.add("guestSessionUuid", m.guestSessionUuid);
    o.add("isCollage", m.isCollage);
    // An absent optional is left out rather than written as null; decodeRecord reads a missing
    // member back as absent.
    if (m.sessionId) o.add("sessionId", *m.sessionId);
    if (m.sessionUrl) o.add("sessionUrl", *m.sessionUrl);
    if (m.mimeType) o.add("mimeType", rawValue(*m.mimeType));
    if (m.mediaId) o.add("mediaId", *m.mediaId);
    return o.finish();
}

std::optional<QString> optionalString(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// The required members must be present with the right JSON type, or the whole record is refused.
// The optional ones are lenient: a missing member or one that is not a string just stays unset.
std::optional<PhotoMediaStore::PhotoMedia> decodeRecord(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    for (const char* name : {"assetId", "tenantId", "galleryId", "templateId", "guestSessionUuid"})
        if (!o.value(QLatin1String(name)).isString()) return std::nullopt;
    if (!o.value("createdDate").isDouble() || !o.value("isCollage").isBool()) return std::nullopt;
    const double seconds = o.value("createdDate").toDouble();
    // llround below has no defined result for NaN or infinity, so such a date refuses the record.
    if (!std::isfinite(seconds)) return std::nullopt;
    PhotoMediaStore::PhotoMedia m;
    m.assetId = o.value("assetId").toString();
    m.tenantId = o.value("tenantId").toString();
    m.galleryId = o.value("galleryId").toString();
    m.templateId = o.value("templateId").toString();
    m.guestSessionUuid = o.value("guestSessionUuid").toString();
    // Reverses the encoding, so 1.5 becomes 978307201500 ms. Rounding instead of truncating keeps
    // a tiny floating-point error from shifting the date by a millisecond.
    m.createdDate = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + referenceEpoch) * 1000.0)), Qt::UTC);
    m.isCollage = o.value("isCollage").toBool();
    m.sessionId = optionalString(o, "sessionId");
    m.sessionUrl = optionalString(o, "sessionUrl");
    m.mediaId = optionalString(o, "mediaId");
    if (const auto type = optionalString(o, "mimeType"))
        m.mimeType = fromRawValue(platform::RawTag<MimeType>{}, *type);
    return m;
}

struct SharedStore {
    std::once_flag made;
    std::unique_ptr<PhotoMediaStore> store;
};

}  // namespace

PhotoMediaStore& PhotoMediaStore::shared() {
    SharedStore& slot = contextSlot<SharedStore>();
    // Concurrent first calls build just one store, and the others wait until it is ready. If the
    // constructor throws, the next call tries again.
    std::call_once(slot.made, [&slot] { slot.store = std::make_unique<PhotoMediaStore>(AppContext::current().defaults()); });
    return *slot.store;
}

PhotoMediaStore::PhotoMediaStore(platform::Defaults& defaults) : defaults_(defaults) {
    const std::optional<QByteArray> stored = defaults_.data(QLatin1String(key));
    if (!stored) return;
    // An unreadable document leaves the store empty; the next write replaces it.
    if (auto decoded = decodeDocument(*stored)) {
        objects_ = std::move(*decoded);
        rebuildObjectsByMedia();
    }
}

QByteArray PhotoMediaStore::encodeDocument(const Objects& objects) {
    OrderedObject document;
    for (const auto& [assetId, record] : objects) document.addRaw(assetId, encodeRecord(record));
    return document.finish();
}

// All or nothing: a single record that cannot be decoded rejects the whole document, so the caller
// never gets a partial set.
std::optional<PhotoMediaStore::Objects> PhotoMediaStore::decodeDocument(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    Objects objects;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto record = decodeRecord(it.value());
        if (!record) return std::nullopt;
        // A record always lives under its own asset id.
        objects.insert_or_assign(record->assetId, std::move(*record));
    }
    return objects;
}

// Stamps the record with the clock's current date and replaces an existing one with the same asset
// id. The new record is inserted before the limit is checked, so it takes part in the sorting and
// trimming too.
void PhotoMediaStore::addObject(const QString& assetId, const QString& tenantId, const QString& galleryId,
                                const QString& templateId, const QString& guestSessionUuid, bool isCollage,
                                std::optional<MimeType> mimeType) {
    std::lock_guard lock(mutex_);
    PhotoMedia record;
    record.assetId = assetId;
    record.tenantId = tenantId;
    record.galleryId = galleryId;
    record.templateId = templateId;
    record.guestSessionUuid = guestSessionUuid;
    record.createdDate = platform::Clock::shared().currentDate();
    record.isCollage = isCollage;
    record.mimeType = mimeType;
    objects_.insert_or_assign(assetId, std::move(record));
    // Exactly MAX_COUNT records may stay; trimming starts with the one that exceeds it.
    if (objects_.size() <= std::size_t(MAX_COUNT)) {
        persist();
        return;
    }
    WLog(QStringLiteral("PhotoMediaStore: reached MAX_COUNT, dropping ") + QString::number(dropCount));
    std::vector<PhotoMedia> all;
    all.reserve(objects_.size());
    for (auto& entry : objects_) all.push_back(std::move(entry.second));
    // The sort follows PhotoMedia's own ordering, and the records that come first are the ones
    // dropped. Those that compare equal keep the order they had in the map.
    std::stable_sort(all.begin(), all.end());
    objects_.clear();
    // The min keeps the start within the vector should dropCount exceed the number of records.
    for (auto it = all.begin() + std::min<std::size_t>(dropCount, all.size()); it != all.end(); ++it)
        objects_.insert_or_assign(it->assetId, std::move(*it));
    // Dropped records would otherwise still be found by their media id.
    rebuildObjectsByMedia();
    persist();
}

// The media id finds the record, but the session id must match as well; a media id asked for under
// another session gives nothing. The result is a copy, so it stays valid after the lock is
// released.
std::optional<PhotoMediaStore::PhotoMedia> PhotoMediaStore::photoMedia(const QString& sessionId,
                                                                        const QString& mediaId) const {
    std::lock_guard lock(mutex_);
    const auto it = objectsByMedia_.find(mediaId);
    if (it == objectsByMedia_.end() || it->second.sessionId != sessionId) return std::nullopt;
    return it->second;
}

void PhotoMediaStore::updatePhotoMedia(const QString& assetId, const QString& sessionId, const QString& sessionUrl,
                                       const QString& mediaId) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(assetId);
    // An unknown asset id, such as one already trimmed away, is ignored and nothing is written.
    if (it == objects_.end()) return;
    it->second.sessionId = sessionId;
    it->second.sessionUrl = sessionUrl;
    it->second.mediaId = mediaId;
    // The media map holds copies, so it would keep the old values, or a former media id, without
    // this.
    rebuildObjectsByMedia();
    persist();
}

PhotoMediaStore::Objects PhotoMediaStore::objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
}

// Takes no lock itself; addObject and updatePhotoMedia call it with mutex_ held, so documents are
// written in the order of the changes.
void PhotoMediaStore::persist() {
    defaults_.setValue(QLatin1String(key), encodeDocument(objects_));
}

void PhotoMediaStore::rebuildObjectsByMedia() {
    Objects byMedia;
    // A record enters only once it has both ids. If two records share a media id, the one visited
    // later wins.
    for (const auto& [assetId, record] : objects_)
        if (record.mediaId && record.sessionId) byMedia.insert_or_assign(*record.mediaId, record);
    objectsByMedia_ = std::move(byMedia);
}

}  // namespace tolva
