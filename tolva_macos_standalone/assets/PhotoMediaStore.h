#pragma once
// Remembers, for each guest medium saved to the photo library and queued for
// upload, its photo-library asset and where it landed in the cloud gallery.
// Kept as one JSON document in the defaults under "PhotoMediaStore.v2", at
// most MAX_COUNT records. Every operation runs under one lock, so additions
// on the main queue, updates from upload completions and lookups from the
// gallery's data sources never see the maps half changed.

#include "support/MimeType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <mutex>
#include <optional>

namespace platform {
class Defaults;
}

namespace tolva {

class PhotoMediaStore {
public:
    struct PhotoMedia {
        QString assetId;
        QString tenantId;
        QString galleryId;
        QString guestSessionUuid;
        QString templateId;
        QDateTime createdDate;
        bool isCollage = false;
        std::optional<MimeType> mimeType;
        std::optional<QString> sessionId;
        std::optional<QString> sessionUrl;
        std::optional<QString> mediaId;

        bool operator==(const PhotoMedia&) const = default;
        // Records order by their creation date alone.
        bool operator<(const PhotoMedia& o) const { return createdDate < o.createdDate; }
        bool operator<=(const PhotoMedia& o) const { return createdDate <= o.createdDate; }
        bool operator>(const PhotoMedia& o) const { return createdDate > o.createdDate; }
        bool operator>=(const PhotoMedia& o) const { return createdDate >= o.createdDate; }
    };
    using Objects = std::map<QString, PhotoMedia>;

    static constexpr int MAX_COUNT = 5000;
    static constexpr int dropCount = 500;
    static constexpr const char* key = "PhotoMediaStore.v2";

    // The current context's store, loaded from its defaults on first use.
    static PhotoMediaStore& shared();
    // A store over the given defaults, loaded from them now.
    explicit PhotoMediaStore(platform::Defaults& defaults);

    void addObject(const QString& assetId, const QString& tenantId, const QString& galleryId,
                   const QString& templateId, const QString& guestSessionUuid, bool isCollage,
                   std::optional<MimeType> mimeType);
    std::optional<PhotoMedia> photoMedia(const QString& sessionId, const QString& mediaId) const;
    void updatePhotoMedia(const QString& assetId, const QString& sessionId, const QString& sessionUrl,
                          const QString& mediaId);
    // A copy of every record, under its asset id.
    Objects objects() const;

    // The stored document's text, and its reading (none when unreadable).
    static QByteArray encodeDocument(const Objects& objects);
    static std::optional<Objects> decodeDocument(const QByteArray& data);

    PhotoMediaStore(const PhotoMediaStore&) = delete;
    PhotoMediaStore& operator=(const PhotoMediaStore&) = delete;

private:
    void persist();
    void rebuildObjectsByMedia();

    platform::Defaults& defaults_;
    mutable std::mutex mutex_;
    Objects objects_;
    Objects objectsByMedia_;
};

}  // namespace tolva
