#pragma once
// The web gallery of one event in the gallery backend: its document in the
// tenant's "galleries" collection (also the gallery service's JSON form),
// read tolerantly, with the media and sessions its listeners attach.

#include "model/FirebaseListener.h"
#include "model/Media.h"
#include "model/Session.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

struct Gallery : FirebaseListener<Gallery> {
    static constexpr const char* typeName = "Gallery";

    struct GalleryQuota {
        std::optional<qint64> mediaCount;
        std::optional<QDateTime> addUntil;

        static GalleryQuota decode(const QVariantMap& document);
        QVariantMap encode() const;
        bool operator==(const GalleryQuota&) const = default;
    };

    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QDateTime> createdDate;
    std::optional<QDateTime> modifiedDate;
    QString name;
    std::optional<QString> passcode;
    std::optional<QString> superPasscode;
    std::optional<QString> storagePath;
    std::optional<QDateTime> firstMediaDate;
    std::optional<QDateTime> lastMediaDate;
    std::optional<qint64> kBytes;
    bool sessionsOnlyFlag = false;
    std::optional<QDateTime> zipDownloadedByTenantDate;
    std::optional<QString> zipPath;
    qint64 mediaCount = 0;
    std::optional<QDateTime> expiryDate;
    std::optional<bool> expired;
    std::optional<qint64> numberOfDaysTilExpiry;
    std::optional<QUrl> url;
    std::optional<GalleryQuota> quota;
    std::optional<QString> customHtmlEncoded;
    QStringList privilegeFlags;
    std::optional<QString> slug;
    std::optional<std::vector<Media>> media;        // attached by the media listener
    std::optional<std::vector<Session>> sessions;   // attached by the session listener

    static Gallery decode(const QVariantMap& document);
    QVariantMap encode() const;

    // Equal by id alone.
    bool operator==(const Gallery& o) const { return id == o.id; }
    QString debugDescription() const;

    // The kind of lifetime: 3 for a free event's gallery (under 15 days),
    // 0 for a short one made after the 2024 pricing change, 1 for up to a
    // year, 2 beyond.
    int expiryKind() const;
    // The attract screen forced by a "forced-attract-<id>" privilege flag.
    std::optional<QString> forcedAttractScreenId() const;

    // The gallery backend's database (the app named "brismere").
    static std::shared_ptr<platform::cloud::Database> database();
    // "tenants-v1/<tenant>/galleries" of the signed-in account's first
    // tenant; none without one.
    static std::optional<QString> pathToCollection(const std::optional<QString>& tenantId);
    // This gallery's media collection under the given tenant; none without a
    // tenant or without an id.
    std::optional<platform::cloud::CollectionReference> mediaCollection(const std::optional<QString>& tenantId) const;
    static platform::cloud::CollectionReference mediaCollection(const QString& tenantId, const QString& galleryId);
    static platform::cloud::CollectionReference sessionsCollection(const QString& tenantId, const QString& galleryId);

    using MediaCompletion = std::function<void(const std::optional<std::vector<Media>>& media, const QString& galleryId)>;
    using SessionsCompletion =
        std::function<void(const std::optional<std::vector<Session>>& sessions, const QString& galleryId)>;

    // A live query on a gallery's media; the caller owns the registration.
    static std::shared_ptr<platform::cloud::ListenerRegistration> addMediaListener(
        const platform::cloud::CollectionReference& collection, const QString& galleryId, MediaCompletion completion = {});
    // Attach the snapshot's records to the cached gallery and hand them on.
    static void handleMediaSnapshot(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                    const std::optional<platform::Error>& error, const MediaCompletion& completion,
                                    const QString& galleryId);
    static void handleSessionSnapshot(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                      const std::optional<platform::Error>& error, const SessionsCompletion& completion,
                                      const QString& galleryId);
};

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::Gallery)
