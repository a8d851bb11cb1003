#pragma once
// Where a guest session's files and sends leave for the gallery: the makers
// of the upload action of one file and of the send action of the session's
// link, and the photo media store's records of library assets. The gallery
// client and the photo media store install them; without a maker nothing is
// made (the session logs the failed creation). Kept per context.

#include "model/SMSFailureReason.h"
#include "model/DataCollectionResponse.h"
#include "model/EventSettings.h"
#include "support/MimeType.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace Actions {
class Action;
}

namespace tolva {

class VivrelProcessor;

// One file for the gallery; the upload action stores it as its input.
struct UploadRequest {
    QString tenantId;
    QString galleryId;
    QString filenameNoPathNoExtension;
    MimeType contentType = MimeType::jpg;
    bool isCollage = false;
    qint64 width = 0;
    qint64 height = 0;
    QString guestSessionUuid;
    qint64 deviceIdCount = 0;
    QString eventName;
    std::optional<DataCollectionResponse> dataCollectionResponse;
    std::optional<QDateTime> shutterDate;
    std::optional<QString> eventId;
    std::optional<QString> eventIdUser;
    std::optional<QString> templateId;
    std::optional<QDateTime> createdDate;
    std::optional<EventSettings::CaptureType> captureType;
};

// The gallery's answer to an upload, once it has announced the session.
struct UploadAnswer {
    std::optional<QString> sessionId;
    std::optional<QString> sessionUrl;
    std::optional<QString> mediaId;
};

struct SendRequest {
    qint64 version = 1;
    QString eventId;
    QString tenantId;
    QString galleryId;
    std::optional<QString> sessionId;
    QString guestSessionUuid;
    QStringList email;
    std::optional<QString> phoneNumber;
};

struct PhotoMediaRecord {
    QString assetId;
    QString tenantId;
    QString galleryId;
    QString templateId;
    QString guestSessionUuid;
    bool isCollage = false;
    MimeType mimeType = MimeType::jpg;
};

class GuestSessionActions {
public:
    using AlertBlock = std::function<void(SMSFailureReason, QString)>;
    // The upload action of one prepared file; none when the file could not
    // be taken over as the action's data file.
    using UploadMaker = std::function<std::shared_ptr<Actions::Action>(
        const UploadRequest& request, const QUrl& fileUrl, const QUuid& uuid,
        std::function<void(const UploadAnswer&)> sessionUrlReady)>;
    using SendMaker =
        std::function<std::shared_ptr<Actions::Action>(const SendRequest& request, const QUuid& uuid, AlertBlock alert)>;
    using PhotoMediaAdder = std::function<void(const PhotoMediaRecord& record)>;
    using PhotoMediaUpdater = std::function<void(const QString& assetId, const QString& sessionId,
                                                 const QString& sessionUrl, const QString& mediaId)>;

    static UploadMaker& uploadMaker();
    static SendMaker& sendMaker();
    static PhotoMediaAdder& addPhotoMedia();
    static PhotoMediaUpdater& updatePhotoMedia();
    // The signed-in device's id count; none without a device record.
    static std::function<std::optional<qint64>()>& deviceIdCount();
    // Whether the AI-styling job asked the backend to deliver its result
    // (the session then sends nothing itself); false until installed.
    static std::function<bool(const VivrelProcessor&)>& vivrelServerProcessInitiated();

    GuestSessionActions() = delete;
};

}  // namespace tolva
