#pragma once
// One event of the operator's account, a document of "events-v1": its name
// and date, templates, attract screen, sticker set, colours, branding,
// gallery, data-collection form and guest-flow settings. Kept in the
// process-wide event cache that the events live query fills.

#include "model/DataCollection.h"
#include "model/EventCaptureBranding.h"
#include "model/EventSettings.h"
#include "model/FirebaseListener.h"

#include <QDateTime>
#include <QMetaType>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class Template;

class Event : public FirebaseListener<Event> {
public:
    static constexpr const char* typeName = "Event";
    static inline const QString collection = QStringLiteral("events-v1");

    // Throws DecodingError when "name", "tenantId", "galleryId", "colors" or
    // "owners" is missing or unreadable; unreadable settings become new ones.
    static Event decode(const QVariantMap& document);
    QVariantMap encode() const;

    QString debugDescription() const;

    // The event store, where persistChanges writes the record.
    static std::shared_ptr<platform::cloud::Database> database();

    // The event's templates from the template cache, in `templateIds` order.
    std::vector<Template> templates() const;
    // Those of `templates()` that suit the capture type.
    std::vector<Template> templates(EventSettings::CaptureType captureType) const;
    bool hasTemplateWithAIFilters() const;
    // Whether guests can send their media: e-mail, or text messages when the
    // account may send them.
    bool hasGuestSendAction() const;
    // Whether this build may offer AI portraits to the signed-in account.
    static bool aiPhotoCaptureTypeAvailableToThisBuild();
    bool aiPhotoCaptureTypeAvailable() const;

    // Events in list order (undated, then by creation, coming, past) and the
    // index of the last event before the past ones, when both kinds exist.
    // `today` is the start of the current day.
    static std::pair<std::optional<int>, std::vector<Event>> sortedByEventDate(std::vector<Event> events);
    static std::pair<std::optional<int>, std::vector<Event>> sortedByEventDate(std::vector<Event> events,
                                                                               const QDateTime& today);
    static const std::vector<Event>& sortedEvents();
    static std::optional<int> sortedEventsIndex();

    // Replaces the cache; the account's sticker sets are then fetched again.
    static void setCache(Cache cache);
    // Follow-ups of an applied (or failed) events snapshot.
    static void didApplySnapshot(const QVariantMap& metadata, const Cache& previous);

    std::optional<QString> pathToCollection = collection;
    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QString> idUser;
    std::optional<QDateTime> createdDate;
    std::optional<QDateTime> modifiedDate;
    QString name;
    std::optional<QString> nameInsensitive;
    std::optional<QDateTime> date;
    QStringList templateIds;
    std::optional<QString> storagePath;
    std::optional<QString> imageStorageUrl;
    EventSettings settings;
    std::optional<QString> notes;
    std::optional<QString> tenantId;
    std::optional<QString> galleryId;
    std::optional<QString> _attractScreenId;
    QStringList colors;
    std::optional<QString> hashtag;
    std::optional<QString> captureMessage;
    QStringList owners;
    std::optional<bool> dataCollectionEnabled;
    std::optional<DataCollection> dataCollection;
    std::optional<EventCaptureBranding> captureBranding;
    std::optional<QString> stickerSetId;
    std::optional<QString> brandingTextColor;
};

// The capture-button image paths whose keys name a media-selection button
// ("photo", "boomerang", "slowmo", "video", "gif", "aiPhoto", "gallery").
QMap<QString, QString> captureButtonImagePathsByType(const QMap<QString, QString>& paths);

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::Event)
