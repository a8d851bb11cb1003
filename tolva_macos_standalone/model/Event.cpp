/*
 * Reads and writes event records, works out which templates and AI photo captures an event can
 * offer, and keeps a sorted list of the cached events. When a snapshot has been applied,
 * didApplySnapshot sorts a copy of the cache, stores list and index in a context slot and then
 * passes the notification on; sortedEvents and sortedEventsIndex only read that slot. Template
 * questions are answered from the template cache at the time of the call, so their answers can
 * change as that cache fills.
 */
#include "model/Event.h"

#include "model/DocumentWriter.h"
#include "model/EventCoding.h"
#include "model/RecordFacts.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include "platform/foundation/Clock.h"

#include <algorithm>

namespace tolva {

namespace {
// The keys of a stored Event, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString date = QStringLiteral("date");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString name = QStringLiteral("name");
const QString nameInsensitive = QStringLiteral("nameInsensitive");
const QString storagePath = QStringLiteral("storagePath");
const QString tenantId = QStringLiteral("tenantId");
const QString galleryId = QStringLiteral("galleryId");
const QString notes = QStringLiteral("notes");
const QString attractScreenId = QStringLiteral("attractScreenId");
const QString imageStorageUrl = QStringLiteral("imageStorageUrl");
const QString colors = QStringLiteral("colors");
const QString hashtag = QStringLiteral("hashtag");
const QString captureMessage = QStringLiteral("captureMessage");
const QString owners = QStringLiteral("owners");
const QString captureBranding = QStringLiteral("captureBranding");
const QString stickerSetId = QStringLiteral("stickerSetId");
const QString templateIds = QStringLiteral("templateIds");
const QString brandingTextColor = QStringLiteral("brandingTextColor");
const QString idUser = QStringLiteral("idUser");
const QString dataCollectionEnabled = QStringLiteral("dataCollectionEnabled");
const QString dataCollection = QStringLiteral("dataCollection");
const QString settings = QStringLiteral("settings");
}  // namespace Keys

// The index is a position in this very list, so the two are always replaced together.
struct SortedEvents {
    std::vector<Event> events;
    std::optional<int> index;
};
SortedEvents& sortedStatics() { return contextSlot<SortedEvents>(); }

// Reads with required instead of tolerant so that the reason for a failure can be logged before
// default settings take over. The error's key is compared as well as its kind, because a key
// missing inside the settings could raise the same kind; only a document without any settings
// counts as a mere warning.
EventSettings decodeSettings(const DocumentReader& reader, const QString& eventName) {
    try {
        return reader.required<EventSettings>(Keys::settings);
    } catch (const DecodingError& error) {
        if (error.kind() == DecodingError::Kind::keyNotFound && error.key() == Keys::settings)
            WLog(QStringLiteral("Event decoding WARNING: no EventSettings found for ") + eventName +
                 QStringLiteral(" so making new ones"));
        else
            WLog(QStringLiteral("Event decoding ERROR: could not read settings for ") + eventName +
                 QStringLiteral(", creating new EventSettings. Error: ") + error.description());
        return EventSettings();
    }
}

bool lowerNameBefore(const Event& a, const Event& b) { return a.name.toLower() < b.name.toLower(); }
}  // namespace

// Throws on the first required key that fails, so no partly read event is returned. Trouble with a
// tolerant key costs only that field.
Event Event::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    Event e;
    e.id = reader.tolerant<QString>(Keys::id);
    e.createdDate = reader.tolerant<QDateTime>(Keys::createdDate);
    e.date = reader.tolerant<QDateTime>(Keys::date);
    e.modifiedDate = reader.tolerant<QDateTime>(Keys::modifiedDate);
    e.name = reader.required<QString>(Keys::name);
    e.nameInsensitive = reader.tolerant<QString>(Keys::nameInsensitive);
    e.storagePath = reader.tolerant<QString>(Keys::storagePath);
    // Although these two fields are optionals, a decoded event always holds both; only events
    // built in other ways can lack them.
    e.tenantId = reader.required<QString>(Keys::tenantId);
    e.galleryId = reader.required<QString>(Keys::galleryId);
    // The name must be read by now, since the log messages identify the event by it.
    e.settings = decodeSettings(reader, e.name);
    e.notes = reader.tolerant<QString>(Keys::notes);
    e._attractScreenId = reader.tolerant<QString>(Keys::attractScreenId);
    e.imageStorageUrl = reader.tolerant<QString>(Keys::imageStorageUrl);
    e.colors = reader.required<QStringList>(Keys::colors);
    e.hashtag = reader.tolerant<QString>(Keys::hashtag);
    e.captureMessage = reader.tolerant<QString>(Keys::captureMessage);
    e.owners = reader.required<QStringList>(Keys::owners);
    e.captureBranding = reader.tolerant<EventCaptureBranding>(Keys::captureBranding);
    e.stickerSetId = reader.tolerant<QString>(Keys::stickerSetId);
    e.templateIds = tolerantOr(reader, Keys::templateIds, QStringList{});
    e.brandingTextColor = reader.tolerant<QString>(Keys::brandingTextColor);
    e.idUser = reader.tolerant<QString>(Keys::idUser);
    e.dataCollectionEnabled = reader.tolerant<bool>(Keys::dataCollectionEnabled);
    e.dataCollection = reader.tolerant<DataCollection>(Keys::dataCollection);
    // These two fields describe how the record is saved and are not part of the document, so they
    // are set here and encode does not write them.
    e.pathToCollection = collection;
    e.mergeFields.reset();
    return e;
}

// Notes, attract screen and sticker set are written as null when absent, so that removing one also
// clears it in the store on a merging write. Other absent optionals are left out, which leaves
// their stored values alone.
QVariantMap Event::encode() const {
    DocumentWriter w;
    w.setIfPresent(Keys::id, id);
    w.setIfPresent(Keys::createdDate, createdDate);
    w.setIfPresent(Keys::modifiedDate, modifiedDate);
    w.set(Keys::name, name);
    w.setIfPresent(Keys::nameInsensitive, nameInsensitive);
    w.setIfPresent(Keys::date, date);
    w.set(Keys::templateIds, templateIds);
    w.setIfPresent(Keys::storagePath, storagePath);
    w.setIfPresent(Keys::tenantId, tenantId);
    w.setIfPresent(Keys::galleryId, galleryId);
    w.set(Keys::settings, settings);
    w.setOrNull(Keys::notes, notes);
    w.setOrNull(Keys::attractScreenId, _attractScreenId);
    w.setIfPresent(Keys::imageStorageUrl, imageStorageUrl);
    w.set(Keys::colors, colors);
    w.setIfPresent(Keys::hashtag, hashtag);
    w.setIfPresent(Keys::captureMessage, captureMessage);
    w.set(Keys::owners, owners);
    w.setIfPresent(Keys::captureBranding, captureBranding);
    w.setOrNull(Keys::stickerSetId, stickerSetId);
    w.setIfPresent(Keys::brandingTextColor, brandingTextColor);
    w.setIfPresent(Keys::idUser, idUser);
    w.setIfPresent(Keys::dataCollectionEnabled, dataCollectionEnabled);
    w.setIfPresent(Keys::dataCollection, dataCollection);
    return w.take();
}

QString Event::debugDescription() const {
    return QStringLiteral("Event id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(": ") + name;
}

// Ids not in the template cache are skipped, so the result can be shorter than templateIds, and an
// id listed twice gives its template twice. The templates are copies and outlive later cache
// changes.
std::vector<Template> Event::templates() const {
    std::vector<Template> out;
    const Template::Cache& cached = Template::cache();
    for (const QString& templateId : templateIds) {
        const auto it = cached.constFind(templateId);
        if (it != cached.cend()) out.push_back(*it);
    }
    return out;
}

std::vector<Template> Event::templates(EventSettings::CaptureType captureType) const {
    std::vector<Template> out = templates();
    std::erase_if(out, [captureType](const Template& t) { return !t.isSuitable(captureType); });
    return out;
}

bool Event::hasTemplateWithAIFilters() const {
    const std::vector<Template> all = templates();
    return std::any_of(all.cbegin(), all.cend(), [](const Template& t) { return t.aiFilters && !t.aiFilters->empty(); });
}

// The event's own switch is tested first, so an event without it never reaches the build check and
// its log line.
bool Event::aiPhotoCaptureTypeAvailable() const {
    return settings.brismereEnabled && aiPhotoCaptureTypeAvailableToThisBuild() && hasGuestSendAction() &&
           hasTemplateWithAIFilters() && RecordFacts::current().online();
}

// E-mail is enough by itself, text messages count only if the account may send them, and other
// actions do not count. For example, {"sms"} without that permission gives false, while {"email",
// "sms"} gives true.
bool Event::hasGuestSendAction() const {
    const std::set<QString>& actions = settings.actions;
    if (actions.empty()) return false;
    if (actions.count(QStringLiteral("email"))) return true;
    if (actions.count(QStringLiteral("sms"))) return RecordFacts::current().maySendTextMessages();
    return false;
}

// The build must have reached the number in the account's configuration: with aiPhotoBuildNumber
// 120, build 120 passes and 119 fails. After that the whitelist decides: none means no, "public"
// admits every account, and otherwise the account's uid must be listed.
bool Event::aiPhotoCaptureTypeAvailableToThisBuild() {
    const std::optional<QVariantMap> account = RecordFacts::current().account();
    const QVariantMap config = account ? account->value(QStringLiteral("iosConfig")).toMap() : QVariantMap{};
    const DocumentReader reader(config);
    const std::optional<qint64> aiBuild = reader.tolerant<qint64>(QStringLiteral("aiPhotoBuildNumber"));
    const std::optional<qint64> build = RecordFacts::current().build();
    if (account && aiBuild && build && *build >= *aiBuild) {
        const std::optional<QStringList> whitelist = reader.tolerant<QStringList>(QStringLiteral("aiPhotoUidWhitelist"));
        if (!whitelist) return false;
        if (whitelist->contains(QStringLiteral("public"))) return true;
        return whitelist->contains(account->value(QStringLiteral("uid")).toString());
    }
    // Also reached when there is no account or either number is absent.
    WLog(QStringLiteral("Event aiPhotoCaptureTypeAvailableToThisBuild: FALSE because buildNumber < aiPhotoBuildNumber"));
    return false;
}

// Takes local midnight as the boundary, so an event dated earlier today still counts as coming. At
// 15:30 in a UTC+2 zone, the boundary is 22:00 UTC of the previous day.
std::pair<std::optional<int>, std::vector<Event>> Event::sortedByEventDate(std::vector<Event> events) {
    const QDateTime now = platform::Clock::shared().currentDate().toLocalTime();
    return sortedByEventDate(std::move(events), QDateTime(now.date(), QTime(0, 0)).toUTC());
}

std::pair<std::optional<int>, std::vector<Event>> Event::sortedByEventDate(std::vector<Event> events,
                                                                          const QDateTime& today) {
    std::vector<Event> undated, created, coming, past;
    // Each event is moved into exactly one group; createdDate matters only when there is no event
    // date.
    for (Event& e : events) {
        if (!e.date) (e.createdDate ? created : undated).push_back(std::move(e));
        else (*e.date >= today ? coming : past).push_back(std::move(e));
    }
    // Grouping guarantees that the dates dereferenced in these three sorts exist. Newest creation
    // comes first here, and equal dates fall back to the name regardless of case.
    std::stable_sort(created.begin(), created.end(), [](const Event& a, const Event& b) {
        return *a.createdDate != *b.createdDate ? *a.createdDate > *b.createdDate : lowerNameBefore(a, b);
    });
    std::stable_sort(coming.begin(), coming.end(), [](const Event& a, const Event& b) {
        return *a.date != *b.date ? *a.date < *b.date : lowerNameBefore(a, b);
    });
    // Coming events run soonest first and past ones latest first, so both lists put the dates
    // nearest today at their front.
    std::stable_sort(past.begin(), past.end(), [](const Event& a, const Event& b) {
        return *a.date != *b.date ? *a.date > *b.date : lowerNameBefore(a, b);
    });
    std::vector<Event> out = std::move(undated);
    for (auto* group : {&created, &coming, &past})
        out.insert(out.end(), std::make_move_iterator(group->begin()), std::make_move_iterator(group->end()));
    // Only the elements were moved out, so past still has its size. With 1 undated, 2 created, 3
    // coming and 2 past events, out holds 8, beforePast is 6 and the index is 5.
    const int beforePast = static_cast<int>(out.size() - past.size());
    std::optional<int> index;
    if (!past.empty() && beforePast > 0) index = beforePast - 1;
    return {index, std::move(out)};
}

// Refers to the stored list itself, so iterators and element references into it do not survive the
// next didApplySnapshot.
const std::vector<Event>& Event::sortedEvents() { return sortedStatics().events; }
std::optional<int> Event::sortedEventsIndex() { return sortedStatics().index; }

void Event::setCache(Cache cache) {
    FirebaseListener<Event>::setCache(std::move(cache));
    const std::optional<QVariantMap> account = RecordFacts::current().account();
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = account ? account->value(QLatin1String(key)) : QVariant();
        // Checking the type keeps a missing or non-string value absent; toString alone would turn
        // a missing one into an empty string.
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    };
    StickerSet::retrieve(text("uid"), text("resellerUid"));
}

// The new order is stored before the notification is passed on, so whoever it reaches finds the
// list up to date. The split into coming and past holds for the day of this call and does not move
// at midnight by itself.
void Event::didApplySnapshot(const QVariantMap& metadata, const Cache& previous) {
    const Cache& events = cache();
    auto [index, sorted] = sortedByEventDate(std::vector<Event>(events.cbegin(), events.cend()));
    sortedStatics() = {std::move(sorted), index};
    throttleNotification(metadata, previous);
}

// Keys must match exactly, including case: {"photo": a, "logo": b} gives {"photo": a}.
QMap<QString, QString> captureButtonImagePathsByType(const QMap<QString, QString>& paths) {
    static const QStringList buttonTypes{QStringLiteral("photo"), QStringLiteral("boomerang"), QStringLiteral("slowmo"),
                                         QStringLiteral("video"), QStringLiteral("gif"),       QStringLiteral("aiPhoto"),
                                         QStringLiteral("gallery")};
    QMap<QString, QString> out;
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        if (buttonTypes.contains(it.key())) out.insert(it.key(), it.value());
    return out;
}

}  // namespace tolva
