/*
 * Turns the token reply into a struct and back, and decides from its error whether an upload is
 * tried again. decode() fills the fields, errorKind() maps the error text to a kind, and
 * shouldRetryUpload() acts on that kind.
 */
#include "guestsession/UploadTokenResponse.h"

#include "services/LocalNotificationSource.h"
#include "session/LocalizedStrings.h"
#include "backend/AccountSessionManager.h"
#include "platform/foundation/Clock.h"

namespace tolva {

std::optional<UploadTokenResponse> UploadTokenResponse::decode(const QJsonDocument& doc, QString* why) {
    if (!doc.isObject()) {
        if (why) *why = QStringLiteral("the reply is no JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    UploadTokenResponse r;
    for (auto [key, field] : {std::pair{"uploadToken", &r.uploadToken}, std::pair{"error", &r.error}, std::pair{"reason", &r.reason}}) {
        // A missing key leaves its field empty, so an empty object still decodes. A key that is
        // present with null is no string and fails the whole reply.
        if (!o.contains(key)) continue;
        if (!o.value(key).isString()) {
            if (why) *why = QStringLiteral("typeMismatch: \"%1\" is no string").arg(QString::fromLatin1(key));
            return std::nullopt;
        }
        *field = o.value(key).toString();
    }
    return r;
}

QJsonObject UploadTokenResponse::encode() const {
    QJsonObject o;
    if (uploadToken) o.insert("uploadToken", *uploadToken);
    if (error) o.insert("error", *error);
    if (reason) o.insert("reason", *reason);
    return o;
}

std::optional<UploadTokenResponse::ErrorKind> UploadTokenResponse::errorKind(const std::optional<QString>& text) {
    // An empty optional equals no text, so a reply without an error gets no kind. The match is
    // exact, including case.
    if (text == QLatin1String("failFinal")) return ErrorKind::failFinal;
    if (text == QLatin1String("failRetry")) return ErrorKind::failRetry;
    if (text == QLatin1String("accountDisabled")) return ErrorKind::accountDisabled;
    return std::nullopt;
}

const QString& UploadTokenResponse::uploadFailedDueToQuota() {
    static const QString name = QStringLiteral("uploadFailedDueToQuota");
    return name;
}

bool shouldRetryUpload(const std::optional<QString>& error, const std::optional<QString>& reason) {
    const auto kind = UploadTokenResponse::errorKind(error);
    // Without a reason nothing happens at all: there is no notice, no retry, and a disabled
    // account is not fetched again either.
    if (!kind || !reason) return false;
    auto notice = [&](const char* title) {
        LocalNotificationSource::shared().add({localizedString(QString::fromLatin1(title)), *reason, true, platform::Clock::shared().currentDate()});
    };
    switch (*kind) {
    case UploadTokenResponse::ErrorKind::failFinal:
        notice("Upload failed");
        return false;
    case UploadTokenResponse::ErrorKind::failRetry:
        notice("Upload will be retried");
        return true;
    case UploadTokenResponse::ErrorKind::accountDisabled:
        AccountSessionManager::shared().fetchAndSaveToKeychain();
        return false;
    }
    // Each kind returns inside the switch; this line gives the function a value on the path after
    // it.
    return false;
}

}  // namespace tolva
