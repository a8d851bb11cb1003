/*
 * Plain value types for the requests and the reply, each of which reads itself from a JSON object
 * and, where it is sent, writes itself to one. A decode hands back a complete value or nothing.
 */
#pragma once
// The bodies of the AI portrait endpoints ("/api-v1/ai-portrait/image",
// "process", "cancel") and the job request's reply.

#include "imaging/VivrelPersonType.h"

#include <QJsonObject>
#include <QList>
#include <optional>

namespace tolva {

struct VivrelImageRequest {
    QString guestSessionUuid;
    QString tenantId;
    QString galleryId;
    QList<qint64> aspectRatio;
    QString eventId;
    QString filterName;
    QString image;  // Base64 JPEG
    // The default matters just for a request filled by hand, since decode() demands the key.
    VivrelPersonType personType = VivrelPersonType::man;
    QString templateId;
    QString sourceFilename;
    QString sourceShutterDate;

    QJsonObject encode() const;
    static std::optional<VivrelImageRequest> decode(const QJsonObject& body);
};

struct VivrelImageResponse {
    QString docId;
    static std::optional<VivrelImageResponse> decode(const QJsonObject& body);
};

struct VivrelProcessRequest {
    QString docId;
    // None keeps the key out of the encoded body, and a null or absent key decodes to none.
    std::optional<QString> email;
    std::optional<QString> phoneNumber;

    QJsonObject encode() const;
    static std::optional<VivrelProcessRequest> decode(const QJsonObject& body);
};

struct VivrelCancelRequest {
    QString docId;
    QJsonObject encode() const { return QJsonObject{{"docId", docId}}; }
    static std::optional<VivrelCancelRequest> decode(const QJsonObject& body);
};

}  // namespace tolva
