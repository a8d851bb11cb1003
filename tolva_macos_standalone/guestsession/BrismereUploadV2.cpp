/*
 * Brings one file into the gallery in three network steps: an upload token, the file put into
 * object storage, the announcement to the gallery service. Each step starts in the callback of the
 * one before, and success and failure alike end in finish(), which stores the result and closes
 * the operation. The JSON functions at the top turn the action's input and output into their
 * stored form and back. The output, the ready block and the storage task are shared between
 * callbacks and callers, so mutex_ guards them; it is released before other code is called. No
 * record is kept of the step reached, so a new run begins with the token again.
 */
#include "guestsession/BrismereUploadV2.h"

#include "Actions/Core/ActionSerializer.h"
#include "Actions/Core/DateFormatter.h"
#include "services/GoogleEnvSwitcher.h"
#include "backend/AccountSessionManager.h"
#include "capture/CaptureDiagnostics.h"
#include "backend/APIBrismere.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "model/DecodingError.h"
#include "model/Gallery.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageTask.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/AsDictionary.h"
#include "support/BundleInfo.h"
#include "support/WLog.h"

#include <QJsonDocument>

// Lets putFile() put the task into a QVariant for its notification; a receiver must ask the
// variant for exactly this shared pointer type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::shared_ptr<platform::cloud::StorageTask>)

namespace Actions {

namespace {

// Dates as the default JSON encoder writes them: seconds since 2001-01-01 UTC.
constexpr double referenceEpoch = 978307200.0;
// Milliseconds survive as the fraction: 2001-01-01 00:00:01.500 UTC is 978307201500 ms, which
// gives 978307201.5 - 978307200 = 1.5.
QJsonValue dateValue(const QDateTime& date) { return double(date.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch; }
std::optional<QDateTime> dateFrom(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    // Rounds to the nearest millisecond, because the stored fraction is a binary double and may
    // come out a hair below the whole millisecond; plain truncation could then lose one.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((v.toDouble() + referenceEpoch) * 1000.0)), Qt::UTC);
}
// A missing key and a value of another type both read as unset, while an empty string counts as a
// present value.
std::optional<QString> textFrom(const QJsonValue& v) { return v.isString() ? std::optional(v.toString()) : std::nullopt; }
// The case a text names; none for a missing or unknown text.
template <class E>
std::optional<E> caseFrom(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return platform::fromRawValue<E>(v.toString());
}

}  // namespace

// Unset optional fields are left out instead of being written as null, and fromJson() reads their
// absence back as unset. The key names must stay the same in both functions, or actions already
// stored on disk can no longer be read.
QJsonObject ActionInput::BrismereUploadV2::toJson() const {
    QJsonObject o{{"type", Actions::toJson(type)},
                  {"tenantId", tenantId},
                  {"galleryId", galleryId},
                  {"filenameNoPathNoExtension", filenameNoPathNoExtension},
                  {"contentType", tolva::rawValue(contentType)},
                  {"isCollage", isCollage},
                  {"width", width},
                  {"height", height},
                  {"guestSessionUuid", guestSessionUuid},
                  {"deviceIdCount", deviceIdCount},
                  {"eventName", eventName}};
    if (dataCollectionResponse) o.insert("dataCollectionResponse", QJsonObject::fromVariantMap(dataCollectionResponse->encode()));
    if (shutterDate) o.insert("shutterDate", dateValue(*shutterDate));
    if (eventId) o.insert("eventId", *eventId);
    if (eventIdUser) o.insert("eventIdUser", *eventIdUser);
    if (templateId) o.insert("templateId", *templateId);
    if (createdDate) o.insert("createdDate", dateValue(*createdDate));
    if (captureType) o.insert("captureType", tolva::rawValue(*captureType));
    return o;
}

// All required values are checked before the first field is filled, so the caller gets either a
// complete input or none.
std::optional<ActionInput::BrismereUploadV2> ActionInput::BrismereUploadV2::fromJson(const QJsonObject& o) {
    BrismereUploadV2 in;
    const auto t = actionTypesFromJson(o.value("type"));
    const auto mime = caseFrom<tolva::MimeType>(o.value("contentType"));
    const auto width = jsonInteger(o.value("width"));
    const auto height = jsonInteger(o.value("height"));
    const auto count = jsonInteger(o.value("deviceIdCount"));
    // The check comes first because toString() turns a missing or non-text value into an empty
    // string without complaint. An empty string that was really stored passes.
    for (const char* key : {"tenantId", "galleryId", "filenameNoPathNoExtension", "guestSessionUuid", "eventName"})
        if (!o.value(key).isString()) return std::nullopt;
    // The numbers are tested for presence, not for their value, so a stored width of 0 passes. An
    // unknown content type rejects the whole input, as the storage path and the metadata depend on
    // it.
    if (!t || !mime || !o.value("isCollage").isBool() || !width || !height || !count) return std::nullopt;
    in.type = *t;
    in.tenantId = o.value("tenantId").toString();
    in.galleryId = o.value("galleryId").toString();
    in.filenameNoPathNoExtension = o.value("filenameNoPathNoExtension").toString();
    in.contentType = *mime;
    in.isCollage = o.value("isCollage").toBool();
    in.width = *width;
    in.height = *height;
    in.guestSessionUuid = o.value("guestSessionUuid").toString();
    in.deviceIdCount = *count;
    in.eventName = o.value("eventName").toString();
    if (o.value("dataCollectionResponse").isObject()) {
        // A response that does not decode is dropped and the rest of the input is kept, so the
        // file can still be uploaded without it.
        try {
            in.dataCollectionResponse = tolva::DataCollectionResponse::decode(o.value("dataCollectionResponse").toObject().toVariantMap());
        } catch (const tolva::DecodingError&) {
        }
    }
    in.shutterDate = dateFrom(o.value("shutterDate"));
    in.eventId = textFrom(o.value("eventId"));
    in.eventIdUser = textFrom(o.value("eventIdUser"));
    in.templateId = textFrom(o.value("templateId"));
    in.createdDate = dateFrom(o.value("createdDate"));
    // Unlike the content type above, an unknown capture type only leaves the field unset.
    in.captureType = caseFrom<tolva::EventSettings::CaptureType>(o.value("captureType"));
    return in;
}

QJsonObject ActionOutput::BrismereUploadV2::toJson() const {
    QJsonObject o{{"type", Actions::toJson(type)}, {"result", rawValue(result)}};
    // The pairs hold pointers to the optional fields, so *value is the optional and **value its
    // text. A field that is set but empty is still written.
    for (auto [key, value] : {std::pair{"sessionId", &sessionId}, std::pair{"sessionUrl", &sessionUrl}, std::pair{"tenantId", &tenantId},
                              std::pair{"galleryId", &galleryId}, std::pair{"mediaId", &mediaId}})
        if (*value) o.insert(key, **value);
    return o;
}

// Only the type and the result are required. The five texts are missing from an output stored
// before the gallery service has answered, and that output must still load.
std::optional<ActionOutput::BrismereUploadV2> ActionOutput::BrismereUploadV2::fromJson(const QJsonObject& o) {
    const auto t = actionTypesFromJson(o.value("type"));
    const auto r = caseFrom<Action::ActionResult>(o.value("result"));
    if (!t || !r) return std::nullopt;
    BrismereUploadV2 out;
    out.type = *t;
    out.result = *r;
    out.sessionId = textFrom(o.value("sessionId"));
    out.sessionUrl = textFrom(o.value("sessionUrl"));
    out.tenantId = textFrom(o.value("tenantId"));
    out.galleryId = textFrom(o.value("galleryId"));
    out.mediaId = textFrom(o.value("mediaId"));
    return out;
}

}  // namespace Actions

namespace tolva {

namespace {

// The gallery service's answer to an announcement.
struct BrismereUploadResponse {
    // All are optional so that a reply lacking some of them still decodes; callUpload() then
    // decides, and it demands all five.
    std::optional<QString> sessionUrl, sessionId, tenantId, galleryId, mediaId;

    static QString typeName() { return QStringLiteral("BrismereUploadResponse"); }
    static std::optional<BrismereUploadResponse> decode(const QJsonDocument& doc, QString* why) {
        if (!doc.isObject()) {
            if (why) *why = QStringLiteral("the reply is no JSON object");
            return std::nullopt;
        }
        BrismereUploadResponse r;
        const QJsonObject o = doc.object();
        // The pairs point into r, so the loop fills the reply's own fields. An absent key leaves
        // its field unset, but a key that is present with anything other than text, null included,
        // makes the whole reply undecodable.
        for (auto [key, field] : {std::pair{"sessionUrl", &r.sessionUrl}, std::pair{"sessionId", &r.sessionId}, std::pair{"tenantId", &r.tenantId},
                                  std::pair{"galleryId", &r.galleryId}, std::pair{"mediaId", &r.mediaId}}) {
            if (!o.contains(key)) continue;
            if (!o.value(key).isString()) {
                if (why) *why = QStringLiteral("typeMismatch: \"%1\" is no string").arg(QString::fromLatin1(key));
                return std::nullopt;
            }
            *field = o.value(key).toString();
        }
        return r;
    }
};

// A reply whose content is not read.
struct AnyReply {
    static QString typeName() { return QStringLiteral("AnyReply"); }
    // Accepts whatever JSON arrives, for calls such as the failure report whose outcome does not
    // depend on the answer.
    static std::optional<AnyReply> decode(const QJsonDocument&, QString*) { return AnyReply{}; }
};

// For log lines only: domain "storage" with code 7 prints as Error Domain=storage Code=7, followed
// by the message in quotes.
QString printed(const std::optional<platform::Error>& error) {
    if (!error) return QStringLiteral("nil");
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error->domain).arg(error->code).arg(error->localizedDescription());
}

QString printed(const std::optional<API::FetcherError>& error) {
    if (!error) return QStringLiteral("nil");
    return description(*error);
}

// The app whose sign-in canStart() checks and whose storage putFile() writes to. It is looked up
// by name, since the program also uses Auth::auth() without an app, as failedUploadReport() does.
std::shared_ptr<platform::cloud::CloudApp> galleryApp() {
    return platform::cloud::CloudApp::instance(QString::fromLatin1(GoogleEnvSwitcher::galleryAppName));
}

}  // namespace

// The copy is made before the action exists, so an action returned from here has its data file in
// place for run() to find under the same uuid. Callers must handle the null pointer.
std::shared_ptr<BrismereUploadV2> BrismereUploadV2::make(const Input& input, const QString& fileUrl, const QUuid& uuid) {
    if (!Actions::ActionSerializer::shared()->copyExistingAsActionData(fileUrl, uuid)) return nullptr;
    return std::make_shared<BrismereUploadV2>(input, std::nullopt, uuid);
}

// Without a given output the result starts as failureNotFinal and the five texts are unset; a
// given one keeps its earlier values.
BrismereUploadV2::BrismereUploadV2(Input input, std::optional<Output> output, const QUuid& uuid)
    : Action(uuid), input_(std::move(input)), app_(galleryApp()), output_(output.value_or(Output{})) {}

// Returns a copy made under the lock, so a caller sees a consistent set of values even while a
// callback is storing new ones.
BrismereUploadV2::Output BrismereUploadV2::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// Takes mutex_ through output(). The mutex is not recursive, so this must not be called while
// holding it.
Actions::Action::ActionResult BrismereUploadV2::result() const { return output().result; }

// Replaces an earlier block. It has to be set before the announcement is answered, because
// callUpload() takes the block out at that moment and a later one waits for another run.
void BrismereUploadV2::setSessionUrlReadyBlock(std::function<void(const Output&)> block) {
    std::lock_guard lock(mutex_);
    sessionUrlReadyBlock_ = std::move(block);
}

// Null before putFile() has stored a task, and again once no one else holds the task, since only a
// weak pointer is kept here.
std::shared_ptr<platform::cloud::StorageTask> BrismereUploadV2::uploadTask() const {
    std::lock_guard lock(mutex_);
    return uploadTask_.lock();
}

// The output part is a snapshot of the moment of the call. output() does its own locking, so no
// lock may be held here.
QJsonValue BrismereUploadV2::encode() const {
    return QJsonObject{{"input", input_.toJson()}, {"output", output().toJson()}, {"type", Actions::toJson(input_.type)}};
}

// The storage upload, the quota notification, the failure report and the announcement all take the
// path from here, so they name the same object. With tenant "t1", gallery "g1", file "a" and a
// type described as "png" it is "t1/g1/a.png".
QString BrismereUploadV2::storagePath() const {
    return input_.tenantId + '/' + input_.galleryId + '/' + input_.filenameNoPathNoExtension + '.' + description(input_.contentType);
}

// For example "Ana & Ben 2024!" first becomes "Ana_&_Ben_2024!" and then "Ana__Ben_2024": the two
// underscores around the dropped sign both stay.
QString BrismereUploadV2::cleaned(const QString& text) {
    QString spaced = text;
    spaced.replace(' ', '_');
    QString out;
    // The loop sees UTF-16 units. A character outside the basic plane comes as two surrogates,
    // neither of which counts as a letter, so it is dropped.
    for (const QChar c : spaced)
        if (c.isLetterOrNumber() || c.isMark() || c == '-' || c == '_') out += c;
    // Cuts at the front: of 120 remaining units the first 20 go. A shorter text is returned whole.
    return out.right(100);
}

// Metadata values are text, so flags and numbers are converted. Optional entries are left out when
// unset, not entered empty.
QList<QPair<QString, QString>> BrismereUploadV2::customMetadata(const QString& uploadToken) const {
    QList<QPair<QString, QString>> m{{"isCollage", input_.isCollage ? "true" : "false"},
                                     {"width", QString::number(input_.width)},
                                     {"height", QString::number(input_.height)},
                                     {"uploadToken", uploadToken},
                                     {"guestSessionUuid", input_.guestSessionUuid},
                                     {"skipsStorageTrigger", "true"},
                                     {"deviceIdCount", QString::number(input_.deviceIdCount)},
                                     {"buildNumber", appBuildString()}};
    if (input_.shutterDate) m.append({"shutterDate", Actions::ISO8601Formatter().string(*input_.shutterDate)});
    if (input_.captureType) m.append({"captureType", rawValue(*input_.captureType)});
    m.append({"eventName", cleaned(input_.eventName)});
    m.append({"clientFilename", input_.filenameNoPathNoExtension + '.' + description(input_.contentType)});
    if (input_.eventId) m.append({"eventId", *input_.eventId});
    // Cleaned only for the metadata; callUpload() sends the same value as it was entered.
    if (input_.eventIdUser) m.append({"eventIdUser", cleaned(*input_.eventIdUser)});
    if (input_.templateId) m.append({"templateId", *input_.templateId});
    return m;
}

// Needs a signed-in user, a loaded device and a known gallery. The sign-in is tested first, which
// spares the wait for the main queue when it is missing.
bool BrismereUploadV2::canStart() const {
    const auto auth = platform::cloud::Auth::auth(app_);
    if (!auth || !auth->currentUser()) return false;
    const QString galleryId = input_.galleryId;
    struct Known {
        bool device = false;
        bool gallery = false;
    };
    // Reads both on the main queue, where run() reads the device too, and blocks until that is
    // done. The main thread must therefore not be waiting for this call on another thread.
    const Known known = platform::DispatchQueue::main()->syncResult(
        [&] { return Known{AccountSessionManager::shared().device().has_value(), Gallery::cache().contains(galleryId)}; });
    // Without the device no token can be asked for: the upload waits on disk
    // until the device is loaded (which looks for stored actions again)
    // instead of failing into the retry interval.
    if (!known.device) {
        WLog("BrismereUploadV2: cannot start because device not loaded yet");
        return false;
    }
    if (!known.gallery) WLog("BrismereUploadV2: cannot start because gallery not sync'd yet");
    return known.gallery;
}

// The result is stored before finishOperation(), so whoever reacts to the end reads the final
// value. The inner block frees the mutex first, because that reader's result() call locks it
// again.
void BrismereUploadV2::finish(ActionResult result) {
    {
        std::lock_guard lock(mutex_);
        output_.result = result;
    }
    finishOperation();
}

// Returns as soon as the work is queued; the action stays open until a callback reaches finish().
// A run after a failed announcement uploads the file again to the same storagePath().
void BrismereUploadV2::run() {
    const auto dataFile = Actions::ActionSerializer::shared()->actionDataURL(*this);
    if (!dataFile) {
        WLog("BrismereUploadV2: ERROR - no dataURL");
        // Final, because the file is copied only in make() and a repeated run would not bring it
        // back.
        return finish(ActionResult::failureIsFinal);
    }
    // The callbacks hold this strong pointer, which keeps the action alive across the network
    // steps. It requires that the action is owned by a shared pointer, as make() arranges.
    auto self = std::static_pointer_cast<BrismereUploadV2>(shared_from_this());
    platform::DispatchQueue::main()->async([self, file = *dataFile] {
        // canStart() has checked the device already, but it may be gone by the time this block
        // runs. That is a passing state, so the action may be tried again.
        const auto& device = AccountSessionManager::shared().device();
        if (!device) {
            WLog("BrismereUploadV2: ERROR - no device.id");
            return self->finish(ActionResult::failureNotFinal);
        }
        UploadTokenStatusChecker::shared().fetchUploadToken(
            self->input_.tenantId, self->input_.galleryId, device->id, false,
            [self, file](const UploadTokenStatusChecker::UploadTokenStatus& status, bool, const std::optional<API::FetcherError>& error,
                         const std::optional<UploadTokenResponse>& reply) {
                // The order of the tests matters: a good status with a token goes on to the
                // upload, then a transport error decides the result, and only then is the
                // service's refusal in the reply examined.
                if (status.kind == UploadTokenStatusChecker::UploadTokenStatus::Case::good && status.value) return self->putFile(file, *status.value);
                if (error) return self->finish(actionResult(error));
                if (!reply) {
                    WLog("BrismereUploadV2: ERROR - no token and no errors");
                    return self->finish(ActionResult::failureNotFinal);
                }
                // Tells listeners which gallery and file are held up. It does not end the action,
                // which goes on to finish as failureNotFinal below.
                if (shouldRetryUpload(reply->error, reply->reason) && UploadTokenResponse::errorKind(reply->error) == UploadTokenResponse::ErrorKind::failRetry)
                    platform::NotificationCenter::defaultCenter().post(UploadTokenResponse::uploadFailedDueToQuota(), nullptr,
                                                                       {{"galleryId", self->input_.galleryId}, {"filePath", self->storagePath()}});
                // Only failFinal gives the upload up for good. Kinds other than failFinal and
                // failRetry are logged and treated like a retry, so the stored file is not
                // abandoned because of an unclear answer.
                const auto kind = UploadTokenResponse::errorKind(reply->error);
                if (kind == UploadTokenResponse::ErrorKind::failFinal) return self->finish(ActionResult::failureIsFinal);
                if (kind != UploadTokenResponse::ErrorKind::failRetry) WLog("BrismereUploadV2: ERROR - no token and no errors");
                self->finish(ActionResult::failureNotFinal);
            });
    });
}

// The token travels with the object as custom metadata, so the metadata must be built anew for
// each run's token.
void BrismereUploadV2::putFile(const QString& dataFile, const QString& token) {
    const auto storage = platform::cloud::Storage::storage(app_);
    // With neither metadata nor error, storageFinished() takes its failure path: the report goes
    // out with its initial values and the action remains open to a retry.
    if (!storage) return storageFinished(std::nullopt, std::nullopt);
    platform::cloud::StorageMetadata metadata;
    metadata.contentType = rawValue(input_.contentType);
    metadata.customMetadata = customMetadata(token);
    auto self = std::static_pointer_cast<BrismereUploadV2>(shared_from_this());
    auto task = storage->reference(storagePath()).putFile(dataFile, metadata, [self](auto stored, auto error) { self->storageFinished(stored, error); });
    {
        std::lock_guard lock(mutex_);
        uploadTask_ = task;
    }
    // Posted after the lock is released, so that an observer may call uploadTask() at once. The
    // local pointer keeps the task alive until the post has returned.
    platform::NotificationCenter::defaultCenter().post(fileUploadTaskAvailable, nullptr, {{"uploadTask", QVariant::fromValue(task)}});
}

QVariantMap BrismereUploadV2::failedUploadReport(const std::optional<platform::Error>& error) const {
    // These keys are present in every report. Only "uid" is added later, and only when there is an
    // error and a signed-in user.
    QVariantMap report{{"filePath", storagePath()},
                       {"error", error ? error->localizedDescription() : QStringLiteral("none")},
                       {"buildNumber", appBuildString()},
                       {"code", "n/a"},
                       {"domain", "n/a"},
                       {"galleryId", input_.galleryId},
                       {"tenantId", input_.tenantId},
                       {"eventId", input_.eventId.value_or("n/a")},
                       {"userInfoMessage", "n/a"}};
    if (error) {
        report["code"] = QString::number(error->code);
        report["domain"] = error->domain;
        if (const auto eventAuth = platform::cloud::Auth::auth(); eventAuth && eventAuth->currentUser()) report["uid"] = eventAuth->currentUser()->uid;
        // The type test keeps "n/a" in place when the entry is missing or is not text.
        if (error->userInfo.value(platform::Error::LocalizedDescriptionKey).typeId() == QMetaType::QString)
            report["userInfoMessage"] = error->userInfo.value(platform::Error::LocalizedDescriptionKey).toString();
        // Adds the server's details to the error text. With "Failed" and a ResponseErrorCode of
        // "403" the result is "Failed ResponseErrorCode=403", or "Failed
        // UnderlyingResponseErrorCode=403" with the prefix. Values that are not strings, such as a
        // numeric code, are skipped.
        auto appendFrom = [&report](const QVariantMap& info, const char* prefix) {
            for (const char* key : {"ResponseErrorDomain", "ResponseErrorCode", "ResponseBody"}) {
                const QVariant v = info.value(key);
                if (v.typeId() == QMetaType::QString) report["error"] = report["error"].toString() + ' ' + prefix + key + '=' + v.toString();
            }
        };
        appendFrom(error->userInfo, "");
        const QVariant underlying = error->userInfo.value(platform::Error::UnderlyingErrorKey);
        // The entry may be one error or a list, so a single one is wrapped into a list of one. A
        // missing entry becomes an empty map in the loop and adds nothing.
        for (const QVariant& item : underlying.typeId() == QMetaType::QVariantList ? underlying.toList() : QVariantList{underlying}) {
            const QVariantMap info = item.toMap().value("userInfo").toMap();
            // Messages are appended, not replaced: with no message from the outer error and
            // "timeout" below it, the text is "n/a, underlyingUserInfoMessage=timeout".
            if (info.value(platform::Error::LocalizedDescriptionKey).typeId() == QMetaType::QString)
                report["userInfoMessage"] = report["userInfoMessage"].toString() + ", underlyingUserInfoMessage=" +
                                            info.value(platform::Error::LocalizedDescriptionKey).toString();
            appendFrom(info, "Underlying");
        }
    }
    return report;
}

// The upload counts as done only with metadata, a non-empty path in it and no error; everything
// else is reported as a failure.
void BrismereUploadV2::storageFinished(const std::optional<platform::cloud::StorageMetadata>& metadata, const std::optional<platform::Error>& error) {
    if (metadata && !metadata->fullPath.isEmpty() && !error) {
        WLog("BrismereUploadV2 upload complete - " + input_.filenameNoPathNoExtension);
        return callUpload();
    }
    WLog("BrismereUploadV2 upload ERROR in putFile - " + printed(error));
    const QVariantMap report = failedUploadReport(error);
    auto self = std::static_pointer_cast<BrismereUploadV2>(shared_from_this());
    const auto input = API::EndpointInput::make(std::nullopt, std::nullopt, report);
    if (!input) return finish(ActionResult::failureNotFinal);
    // The action ends only when the report call has come back, and with the same result whether or
    // not the report arrived.
    APIBrismere::shared().fetch<AnyReply>(APIBrismere::Endpoint::uploadFailed(*input),
                                               [self](const auto&, const auto&) { self->finish(ActionResult::failureNotFinal); });
}

// Must run only after the file is in storage, as the body refers to it by its path.
void BrismereUploadV2::callUpload() {
    QVariantMap body{{"filePath", storagePath()}, {"buildNumber", appBuildString()}};
    // Only what converts to a JSON object goes; a failed conversion is logged.
    if (input_.dataCollectionResponse)
        if (const auto response = asDictionary(*input_.dataCollectionResponse)) body.insert("dataCollectionResponse", response->toVariantMap());
    if (input_.eventIdUser) body.insert("eventIdUser", *input_.eventIdUser);
    if (input_.eventId) body.insert("eventId", *input_.eventId);
    auto input = API::EndpointInput::make(std::nullopt, std::nullopt, body);
    // Final here, unlike in the failure report: the body is built from the fixed input, so another
    // run would be expected to fail in the same way.
    if (!input) return finish(ActionResult::failureIsFinal);
    input->idempotencyKey = uuidString();
    auto self = std::static_pointer_cast<BrismereUploadV2>(shared_from_this());
    APIBrismere::shared().fetch<BrismereUploadResponse>(
        APIBrismere::Endpoint::uploadV2(*input), [self](const std::optional<BrismereUploadResponse>& reply, const std::optional<API::FetcherError>& error) {
            if (!reply || !reply->sessionUrl || !reply->sessionId || !reply->tenantId || !reply->galleryId || !reply->mediaId) {
                WLog("BrismereUploadV2 callUpload() did not return needed data. Error: " + printed(error));
                // Without an error the result held so far is written back, which is
                // failureNotFinal unless an earlier output or run has set another.
                return self->finish(error ? actionResult(error) : self->result());
            }
            std::function<void(const Output&)> ready;
            Output output;
            {
                // Stores the five values, takes the block and copies the output under one lock, so
                // no reader sees half of them. The exchange empties the member, so a later run
                // does not call the same block again.
                std::lock_guard lock(self->mutex_);
                self->output_.sessionUrl = reply->sessionUrl;
                self->output_.sessionId = reply->sessionId;
                self->output_.tenantId = reply->tenantId;
                self->output_.galleryId = reply->galleryId;
                self->output_.mediaId = reply->mediaId;
                ready = std::exchange(self->sessionUrlReadyBlock_, {});
                output = self->output_;
            }
            // Called without the lock, so the block may itself call output() or set a new block.
            // The copy it receives still carries the earlier result, because success is stored
            // only by finish() below.
            if (ready) ready(output);
            analyticsEvent(QStringLiteral("uploadBrismere"));
            self->finish(ActionResult::success);
        });
}

}  // namespace tolva
