/*
 * Converts the portrait request bodies to JSON objects and back. Decoding is strict: a required
 * key that is missing or mistyped, or a person type outside its set, gives nullopt, and the
 * half-filled struct is dropped. Keys that are not asked for are ignored, and an empty string
 * counts as present. Both helpers below read one key each, so the decoders share the same idea of
 * what a text value is.
 */
#include "backend/VivrelRequests.h"

#include "backend/VivrelJobDoc.h"

#include <QJsonArray>

namespace tolva {

namespace {

std::optional<QString> requiredText(const QJsonObject& body, const char* key) {
    // A missing key reads as undefined, so the one isString() test turns down missing, null and
    // mistyped values alike.
    const QJsonValue v = body.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Absent or null: none; another type fails.
bool optionalText(const QJsonObject& body, const char* key, std::optional<QString>& out) {
    // With no value, out keeps what the caller had in it and the result is still true; false is
    // kept for a value of the wrong type.
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

}  // namespace

QJsonObject VivrelImageRequest::encode() const {
    QJsonArray ratio;
    for (qint64 n : aspectRatio) ratio.append(n);
    return QJsonObject{
        {"guestSessionUuid", guestSessionUuid}, {"tenantId", tenantId},   {"galleryId", galleryId},
        {"aspectRatio", ratio},                 {"eventId", eventId},     {"filterName", filterName},
        {"image", image},                       {"personType", rawValue(personType)},
        {"templateId", templateId},             {"sourceFilename", sourceFilename},
        {"sourceShutterDate", sourceShutterDate},
    };
}

std::optional<VivrelImageRequest> VivrelImageRequest::decode(const QJsonObject& body) {
    VivrelImageRequest r;
    // Pairs each key with a pointer into r, so one loop checks and fills the text fields. The
    // first bad key ends the decode.
    const std::pair<const char*, QString*> texts[] = {
        {"guestSessionUuid", &r.guestSessionUuid}, {"tenantId", &r.tenantId},     {"galleryId", &r.galleryId},
        {"eventId", &r.eventId},                   {"filterName", &r.filterName}, {"image", &r.image},
        {"templateId", &r.templateId},             {"sourceFilename", &r.sourceFilename},
        {"sourceShutterDate", &r.sourceShutterDate}};
    for (const auto& [key, field] : texts) {
        const auto value = requiredText(body, key);
        if (!value) return std::nullopt;
        *field = *value;
    }
    const QJsonValue ratio = body.value("aspectRatio");
    if (!ratio.isArray()) return std::nullopt;
    for (const QJsonValue& n : ratio.toArray()) {
        // JSON numbers arrive as doubles, so a whole number is one that survives the trip through
        // qint64: 4.0 passes, 1.5 becomes 1 and fails. One bad entry fails the whole body, while
        // an empty array gives an empty ratio.
        if (!n.isDouble() || n.toDouble() != double(qint64(n.toDouble()))) return std::nullopt;
        r.aspectRatio << qint64(n.toDouble());
    }
    // toString() yields no text for a value that is not a string, so the isString() test beside
    // the lookup's result settles the mistyped case.
    const auto person = vivrelPersonTypeFromRaw(body.value("personType").toString());
    if (!body.value("personType").isString() || !person) return std::nullopt;
    r.personType = *person;
    return r;
}

std::optional<VivrelImageResponse> VivrelImageResponse::decode(const QJsonObject& body) {
    const auto id = requiredText(body, "docId");
    if (!id) return std::nullopt;
    return VivrelImageResponse{*id};
}

QJsonObject VivrelProcessRequest::encode() const {
    QJsonObject body{{"docId", docId}};
    // An unset contact is left out of the body instead of being sent as null; decode() reads the
    // missing key as none again.
    if (email) body.insert("email", *email);
    if (phoneNumber) body.insert("phoneNumber", *phoneNumber);
    return body;
}

std::optional<VivrelProcessRequest> VivrelProcessRequest::decode(const QJsonObject& body) {
    VivrelProcessRequest r;
    const auto id = requiredText(body, "docId");
    if (!id || !optionalText(body, "email", r.email) || !optionalText(body, "phoneNumber", r.phoneNumber)) return std::nullopt;
    r.docId = *id;
    return r;
}

std::optional<VivrelCancelRequest> VivrelCancelRequest::decode(const QJsonObject& body) {
    const auto id = requiredText(body, "docId");
    if (!id) return std::nullopt;
    return VivrelCancelRequest{*id};
}

}  // namespace tolva
