#include "model/Event.h"

#include "model/DocumentWriter.h"
#include "model/EventCoding.h"
#include "model/FirebaseDataDidChange.h"
#include "model/RecordFacts.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include "platform/foundation/Clock.h"

#include <algorithm>

namespace tolva {

namespace {
struct SortedEvents {
    std::vector<Event> events;
    std::optional<int> index;
};
SortedEvents& sortedStatics() { return contextSlot<SortedEvents>(); }

EventSettings decodeSettings(const DocumentReader& reader, const QString& eventName) {
    try {
        return reader.required<EventSettings>(QStringLiteral("settings"));
    } catch (const DecodingError& error) {
        if (error.kind() == DecodingError::Kind::keyNotFound && error.key() == QLatin1String("settings"))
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

Event Event::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    Event e;
    e.id = reader.tolerant<QString>(QStringLiteral("id"));
    e.createdDate = reader.tolerant<QDateTime>(QStringLiteral("createdDate"));
    e.date = reader.tolerant<QDateTime>(QStringLiteral("date"));
    e.modifiedDate = reader.tolerant<QDateTime>(QStringLiteral("modifiedDate"));
    e.name = reader.required<QString>(QStringLiteral("name"));
    e.nameInsensitive = reader.tolerant<QString>(QStringLiteral("nameInsensitive"));
    e.storagePath = reader.tolerant<QString>(QStringLiteral("storagePath"));
    e.tenantId = reader.required<QString>(QStringLiteral("tenantId"));
    e.galleryId = reader.required<QString>(QStringLiteral("galleryId"));
    e.settings = decodeSettings(reader, e.name);
    e.notes = reader.tolerant<QString>(QStringLiteral("notes"));
    e._attractScreenId = reader.tolerant<QString>(QStringLiteral("attractScreenId"));
    e.imageStorageUrl = reader.tolerant<QString>(QStringLiteral("imageStorageUrl"));
    e.colors = reader.required<QStringList>(QStringLiteral("colors"));
    e.hashtag = reader.tolerant<QString>(QStringLiteral("hashtag"));
    e.captureMessage = reader.tolerant<QString>(QStringLiteral("captureMessage"));
    e.owners = reader.required<QStringList>(QStringLiteral("owners"));
    e.captureBranding = reader.tolerant<EventCaptureBranding>(QStringLiteral("captureBranding"));
    e.stickerSetId = reader.tolerant<QString>(QStringLiteral("stickerSetId"));
    e.templateIds = tolerantOr(reader, QStringLiteral("templateIds"), QStringList{});
    e.brandingTextColor = reader.tolerant<QString>(QStringLiteral("brandingTextColor"));
    e.idUser = reader.tolerant<QString>(QStringLiteral("idUser"));
    e.dataCollectionEnabled = reader.tolerant<bool>(QStringLiteral("dataCollectionEnabled"));
    e.dataCollection = reader.tolerant<DataCollection>(QStringLiteral("dataCollection"));
    e.pathToCollection = collection;
    e.mergeFields.reset();
    return e;
}

QVariantMap Event::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("id"), id);
    w.setIfPresent(QStringLiteral("createdDate"), createdDate);
    w.setIfPresent(QStringLiteral("modifiedDate"), modifiedDate);
    w.set(QStringLiteral("name"), name);
    w.setIfPresent(QStringLiteral("nameInsensitive"), nameInsensitive);
    w.setIfPresent(QStringLiteral("date"), date);
    w.set(QStringLiteral("templateIds"), templateIds);
    w.setIfPresent(QStringLiteral("storagePath"), storagePath);
    w.setIfPresent(QStringLiteral("tenantId"), tenantId);
    w.setIfPresent(QStringLiteral("galleryId"), galleryId);
    w.set(QStringLiteral("settings"), settings);
    w.setOrNull(QStringLiteral("notes"), notes);
    w.setOrNull(QStringLiteral("attractScreenId"), _attractScreenId);
    w.setIfPresent(QStringLiteral("imageStorageUrl"), imageStorageUrl);
    w.set(QStringLiteral("colors"), colors);
    w.setIfPresent(QStringLiteral("hashtag"), hashtag);
    w.setIfPresent(QStringLiteral("captureMessage"), captureMessage);
    w.set(QStringLiteral("owners"), owners);
    w.setIfPresent(QStringLiteral("captureBranding"), captureBranding);
    w.setOrNull(QStringLiteral("stickerSetId"), stickerSetId);
    w.setIfPresent(QStringLiteral("brandingTextColor"), brandingTextColor);
    w.setIfPresent(QStringLiteral("idUser"), idUser);
    w.setIfPresent(QStringLiteral("dataCollectionEnabled"), dataCollectionEnabled);
    w.setIfPresent(QStringLiteral("dataCollection"), dataCollection);
    return w.take();
}

QString Event::debugDescription() const {
    return QStringLiteral("Event id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(": ") + name;
}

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

bool Event::aiPhotoCaptureTypeAvailable() const {
    return settings.brismereEnabled && aiPhotoCaptureTypeAvailableToThisBuild() && hasGuestSendAction() &&
           hasTemplateWithAIFilters() && RecordFacts::current().online();
}

bool Event::hasGuestSendAction() const {
    const std::set<QString>& actions = settings.actions;
    if (actions.empty()) return false;
    if (actions.count(QStringLiteral("email"))) return true;
    if (actions.count(QStringLiteral("sms"))) return RecordFacts::current().maySendTextMessages();
    return false;
}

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
    WLog(QStringLiteral("Event aiPhotoCaptureTypeAvailableToThisBuild: FALSE because buildNumber < aiPhotoBuildNumber"));
    return false;
}

std::pair<std::optional<int>, std::vector<Event>> Event::sortedByEventDate(std::vector<Event> events) {
    const QDateTime now = platform::Clock::shared().currentDate().toLocalTime();
    return sortedByEventDate(std::move(events), QDateTime(now.date(), QTime(0, 0)).toUTC());
}

std::pair<std::optional<int>, std::vector<Event>> Event::sortedByEventDate(std::vector<Event> events,
                                                                          const QDateTime& today) {
    std::vector<Event> undated, created, coming, past;
    for (Event& e : events) {
        if (!e.date) (e.createdDate ? created : undated).push_back(std::move(e));
        else (*e.date >= today ? coming : past).push_back(std::move(e));
    }
    std::stable_sort(created.begin(), created.end(), [](const Event& a, const Event& b) {
        return *a.createdDate != *b.createdDate ? *a.createdDate > *b.createdDate : lowerNameBefore(a, b);
    });
    std::stable_sort(coming.begin(), coming.end(), [](const Event& a, const Event& b) {
        return *a.date != *b.date ? *a.date < *b.date : lowerNameBefore(a, b);
    });
    std::stable_sort(past.begin(), past.end(), [](const Event& a, const Event& b) {
        return *a.date != *b.date ? *a.date > *b.date : lowerNameBefore(a, b);
    });
    std::vector<Event> out = std::move(undated);
    for (auto* group : {&created, &coming, &past})
        out.insert(out.end(), std::make_move_iterator(group->begin()), std::make_move_iterator(group->end()));
    const int beforePast = static_cast<int>(out.size() - past.size());
    std::optional<int> index;
    if (!past.empty() && beforePast > 0) index = beforePast - 1;
    return {index, std::move(out)};
}

const std::vector<Event>& Event::sortedEvents() { return sortedStatics().events; }
std::optional<int> Event::sortedEventsIndex() { return sortedStatics().index; }

void Event::setCache(Cache cache) {
    FirebaseListener<Event>::setCache(std::move(cache));
    const std::optional<QVariantMap> account = RecordFacts::current().account();
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = account ? account->value(QLatin1String(key)) : QVariant();
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    };
    StickerSet::retrieve(text("uid"), text("resellerUid"));
}

void Event::didApplySnapshot(const QVariantMap& metadata, const Cache& previous) {
    const Cache& events = cache();
    auto [index, sorted] = sortedByEventDate(std::vector<Event>(events.cbegin(), events.cend()));
    sortedStatics() = {std::move(sorted), index};
    throttleNotification(metadata, previous);
    if (!metadataFlag(metadata, DataChangeMetadataKey::isError)) firebaseDataDidChange();
}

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
