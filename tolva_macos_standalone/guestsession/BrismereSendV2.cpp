/*
 * Sends a guest's gallery session to email addresses or a phone number through the gallery
 * backend. The stored input is checked strictly when read back; run() turns it into a request
 * body, and the reply callback either ends the action as failed or writes a guest document for
 * each usable contact and ends it as a success. Each path through run() and its callback ends in
 * one call of finish(), which records the result before the operation ends. The mutex guards the
 * output and the alert block, both reachable from outside during a send; the input is only read.
 */
#include "guestsession/BrismereSendV2.h"

#include "services/GoogleEnvSwitcher.h"
#include "capture/CaptureDiagnostics.h"
#include "backend/APIBrismere.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/SetOptions.h"
#include "support/WLog.h"

#include <QJsonArray>

namespace tolva {

namespace {
// One table for both directions, so a name written by encode() is a name decode() accepts.
const std::array<std::pair<SMSFailureReason, const char*>, 4> reasonNames{{
    {SMSFailureReason::priceTooHigh, "priceTooHigh"},
    {SMSFailureReason::priceTooHighForQuota, "priceTooHighForQuota"},
    {SMSFailureReason::notAMobileNumber, "notAMobileNumber"},
    {SMSFailureReason::quotaExceeded, "quotaExceeded"},
}};
}  // namespace

QString rawValue(SMSFailureReason reason) {
    for (const auto& [r, name] : reasonNames)
        if (r == reason) return QString::fromLatin1(name);
    return {};
}

std::optional<SMSFailureReason> fromRawValue(platform::RawTag<SMSFailureReason>, const QString& raw) {
    for (const auto& [r, name] : reasonNames)
        if (raw == QLatin1String(name)) return r;
    return std::nullopt;
}

}  // namespace tolva

namespace Actions {

namespace {
std::optional<Action::ActionResult> resultFrom(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return platform::fromRawValue<Action::ActionResult>(v.toString());
}
}  // namespace

// Optional fields are left out when unset, not written as null; fromJson() would reject a null.
QJsonObject ActionInput::BrismereSendV2::toJson() const {
    QJsonObject o{{"version", version},
                  {"type", Actions::toJson(type)},
                  {"eventId", eventId},
                  {"tenantId", tenantId},
                  {"galleryId", galleryId},
                  {"guestSessionUuid", guestSessionUuid}};
    if (sessionId) o.insert("sessionId", *sessionId);
    if (email) o.insert("email", QJsonArray::fromStringList(*email));
    if (phoneNumber) o.insert("phoneNumber", *phoneNumber);
    return o;
}

// Rejects the whole input over one wrong field, so an action is not resumed with only part of its
// contacts. The optional keys may be missing, but once present they must hold the right type: an
// "email" array of two strings and a number gives none, not two addresses.
std::optional<ActionInput::BrismereSendV2> ActionInput::BrismereSendV2::fromJson(const QJsonObject& o) {
    const auto t = actionTypesFromJson(o.value("type"));
    if (!t) return std::nullopt;
    for (const char* key : {"eventId", "tenantId", "galleryId", "guestSessionUuid"})
        if (!o.value(key).isString()) return std::nullopt;
    BrismereSendV2 in;
    in.type = *t;
    in.eventId = o.value("eventId").toString();
    in.tenantId = o.value("tenantId").toString();
    in.galleryId = o.value("galleryId").toString();
    in.guestSessionUuid = o.value("guestSessionUuid").toString();
    if (o.contains("sessionId")) {
        if (!o.value("sessionId").isString()) return std::nullopt;
        in.sessionId = o.value("sessionId").toString();
    }
    if (o.contains("email")) {
        if (!o.value("email").isArray()) return std::nullopt;
        QStringList list;
        for (const auto& v : o.value("email").toArray()) {
            if (!v.isString()) return std::nullopt;
            list << v.toString();
        }
        in.email = list;
    }
    if (o.contains("phoneNumber")) {
        if (!o.value("phoneNumber").isString()) return std::nullopt;
        in.phoneNumber = o.value("phoneNumber").toString();
    }
    return in;
}

QJsonObject ActionOutput::BrismereSendV2::toJson() const { return {{"type", Actions::toJson(type)}, {"result", rawValue(result)}}; }

std::optional<ActionOutput::BrismereSendV2> ActionOutput::BrismereSendV2::fromJson(const QJsonObject& o) {
    const auto t = actionTypesFromJson(o.value("type"));
    const auto r = resultFrom(o.value("result"));
    if (!t || !r) return std::nullopt;
    return BrismereSendV2{*t, *r};
}

}  // namespace Actions

namespace tolva {

// Decodes the backend's reply under the same rule: a missing key is fine, a present one must be
// well formed. On failure why, if given, gets a short text naming the cause.
std::optional<BrismereSendResponse> BrismereSendResponse::decode(const QJsonDocument& doc, QString* why) {
    auto fail = [why](const QString& text) -> std::optional<BrismereSendResponse> {
        if (why) *why = text;
        return std::nullopt;
    };
    if (!doc.isObject()) return fail(QStringLiteral("the reply is no JSON object"));
    const QJsonObject o = doc.object();
    BrismereSendResponse r;
    if (o.contains("emailContent")) {
        // toObject() on a value of another type gives an empty object, so reading "to" before the
        // type test on the next line needs no guard.
        const QJsonValue to = o.value("emailContent").toObject().value("to");
        if (!o.value("emailContent").isObject() || !to.isArray()) return fail(QStringLiteral("keyNotFound: emailContent.to"));
        QStringList list;
        for (const auto& v : to.toArray()) {
            if (!v.isString()) return fail(QStringLiteral("typeMismatch: emailContent.to"));
            list << v.toString();
        }
        r.emailContent = list;
    }
    if (o.contains("smsContent")) {
        const QJsonValue to = o.value("smsContent").toObject().value("to");
        if (!o.value("smsContent").isObject() || !to.isString()) return fail(QStringLiteral("keyNotFound: smsContent.to"));
        r.smsContent = to.toString();
    }
    if (o.contains("sessionId")) {
        if (!o.value("sessionId").isString()) return fail(QStringLiteral("typeMismatch: sessionId"));
        r.sessionId = o.value("sessionId").toString();
    }
    if (o.contains("smsFailureReason")) {
        // A value that is no string becomes an empty one here and fails like an unknown name.
        r.smsFailureReason = platform::fromRawValue<SMSFailureReason>(o.value("smsFailureReason").toString());
        if (!r.smsFailureReason) return fail(QStringLiteral("dataCorrupted: smsFailureReason"));
    }
    return r;
}

QJsonObject BrismereSendResponse::encode() const {
    QJsonObject o;
    if (emailContent) o.insert("emailContent", QJsonObject{{"to", QJsonArray::fromStringList(*emailContent)}});
    if (smsContent) o.insert("smsContent", QJsonObject{{"to", *smsContent}});
    if (sessionId) o.insert("sessionId", *sessionId);
    if (smsFailureReason) o.insert("smsFailureReason", rawValue(*smsFailureReason));
    return o;
}

namespace {

QString printed(const API::FetcherError& error) { return QStringLiteral("FetcherError(%1)").arg(int(error.kind)); }

// A guest document is named by the contact; one that would not be a single
// path segment is not written.
bool isDocumentName(const QString& target) { return !target.isEmpty() && target != "." && target != ".." && !target.contains('/'); }

}  // namespace

BrismereSendV2::BrismereSendV2(Input input, const QUuid& uuid)
    : Action(uuid), input_(std::move(input)), app_(platform::cloud::CloudApp::instance(QString::fromLatin1(GoogleEnvSwitcher::galleryAppName))) {}

BrismereSendV2::Output BrismereSendV2::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void BrismereSendV2::setShowAlertBlock(AlertBlock block) {
    std::lock_guard lock(mutex_);
    showAlertBlock_ = std::move(block);
}

// Needs a signed-in user of the gallery app; a missing auth object counts as not signed in.
bool BrismereSendV2::canStart() const {
    const auto auth = platform::cloud::Auth::auth(app_);
    return auth && auth->currentUser();
}

// Stores the result first, so whoever reads output() once the operation has ended sees it. The
// lock is released before finishOperation(), so code run by that call may take it.
void BrismereSendV2::finish(ActionResult result) {
    {
        std::lock_guard lock(mutex_);
        output_.result = result;
    }
    finishOperation();
}

void BrismereSendV2::run() {
    // An empty address list counts as no email, so with no phone number either it ends in the
    // final failure below.
    const bool hasEmail = input_.email && !input_.email->isEmpty();
    if (!hasEmail && !input_.phoneNumber) {
        WLog("BrismereSendV2: ERROR invalid input: !hasTarget, final failing");
        return finish(ActionResult::failureIsFinal);
    }
    QVariantMap body{{"guestSessionUuid", input_.guestSessionUuid}};
    if (input_.sessionId) body.insert("sessionId", *input_.sessionId);
    if (hasEmail) body.insert("emailContent", QVariantMap{{"to", QVariantList(input_.email->cbegin(), input_.email->cend())}});
    if (input_.phoneNumber) body.insert("smsContent", QVariantMap{{"to", *input_.phoneNumber}});
    auto input = API::EndpointInput::make(std::nullopt, std::nullopt, body);
    if (!input) {
        WLog("BrismereSendV2 sendSession: could not create input / JSONize input");
        return finish(ActionResult::failureIsFinal);
    }
    // A rebuilt action gets its stored uuid back, so sending the same action again carries the
    // same key, by which a repeat can be recognised.
    input->idempotencyKey = uuidString();
    // Held by the callback, which keeps the action alive until the reply has been handled.
    auto self = std::static_pointer_cast<BrismereSendV2>(shared_from_this());
    APIBrismere::shared().fetch<BrismereSendResponse>(
        APIBrismere::Endpoint::sendSessionV2(input_.tenantId, input_.galleryId, input_.guestSessionUuid, *input),
        [self](const std::optional<BrismereSendResponse>& reply, const std::optional<API::FetcherError>& error) {
            const Input& in = self->input_;
            if (error) {
                WLog("BrismereSendV2 send error: " + printed(*error));
                // The one case where actionResult() picks the outcome from the error; the other
                // failures here are final.
                return self->finish(actionResult(error));
            }
            if (!reply) {
                WLog("BrismereSendV2 send ERROR - could not decode, failing final");
                return self->finish(ActionResult::failureIsFinal);
            }
            // Judged before the session id, so an SMS failure for a given number ends here: the
            // alert block runs, no document is written and no analytics event is sent, even if the
            // reply also lists addresses.
            if (reply->smsFailureReason && in.phoneNumber) {
                AlertBlock alert;
                {
                    // Copied under the lock and called outside it, so the block may use this
                    // action's locking methods.
                    std::lock_guard lock(self->mutex_);
                    alert = self->showAlertBlock_;
                }
                if (alert) alert(*reply->smsFailureReason, *in.phoneNumber);
                return self->finish(ActionResult::failureIsFinal);
            }
            if (!reply->sessionId) {
                WLog("BrismereSendV2 send ERROR - could not decode, failing final");
                return self->finish(ActionResult::failureIsFinal);
            }
            // One SMS number and two addresses give three targets but only two events, one
            // sendText and one sendEmail.
            QStringList targets;
            if (reply->smsContent) {
                targets << *reply->smsContent;
                analyticsEvent(QStringLiteral("sendText"));
            }
            if (reply->emailContent) {
                targets << *reply->emailContent;
                analyticsEvent(QStringLiteral("sendEmail"));
            }
            const auto db = platform::cloud::Database::database();
            for (const QString& target : targets) {
                // A skipped contact costs only its document; the backend has already answered, and
                // the action still ends as a success.
                if (!isDocumentName(target) || !db) {
                    WLog("BrismereSendV2: guest document skipped, the contact is no document name");
                    continue;
                }
                // Merging keeps the document's other fields, and arrayUnion adds the session only
                // if it is absent: ["a"] with "b" becomes ["a", "b"], and a second "b" changes
                // nothing.
                db->collection("events-v1")
                    .document(in.eventId)
                    .collection("guests")
                    .document(target)
                    .setData({{"eventId", in.eventId},
                              {"tenantId", in.tenantId},
                              {"galleryId", in.galleryId},
                              {"sessionId", platform::cloud::FieldValue::arrayUnion({*reply->sessionId})}},
                             platform::cloud::SetOptions::merge());
            }
            // Does not wait for the writes above; the backend's reply alone decides the result.
            self->finish(ActionResult::success);
        });
}

}  // namespace tolva
