/*
 * Answers the backend's HTTP requests from one table of routes. A request passes twice: admit()
 * judges its head (method and path, plain HTTP, caller, encoding, declared length) and leaves the
 * route's index, the path's captures and the body cap in it, and handle() then runs that route's
 * handler on the same request. Handlers share the state in Impl: the two token signers, the stores
 * and storages of the options, and the helpers for previews, pages, galleries and mail. The
 * constructor fills the table, addRoute() extends it, and setPort() must follow before addresses
 * are built or mail is delivered.
 */
#include "platform/cloud/BackendRoutes.h"

#include "platform/cloud/AccessRules.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/GalleryRoutes.h"
#include "platform/cloud/PreviewGeneration.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/SessionPageRoutes.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/StoreRoutes.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <mutex>

namespace platform::cloud {

namespace {

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// The kind keeps tokens of one signer apart, because verify() is told which kind it must find. A
// web token opens the HTML pages and signup-complete, where an identity token is refused, and an
// upload token travels in a stored file's metadata.
constexpr const char* webKind = "web";
constexpr const char* uploadKind = "upload";

void reply(Response& res, int status, const QJsonObject& body) { res.setJson(status, body); }

// Returns nothing, so a handler can answer and leave in one statement with "return
// replyError(...)". Where a value must be returned as well, the callers join the two with a comma.
void replyError(Response& res, int status, const QString& error, const QString& reason = {}) { res.setError(status, error, reason); }

// An empty body, malformed JSON and a top-level array all give nullopt, so an endpoint without
// fields of its own still has to be sent "{}" when it reads its body through here.
std::optional<QJsonObject> jsonObjectBody(const Request& req) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A missing parameter and an empty one look the same to the caller: both are an empty string,
// which isSafeId() refuses.
QString param(const Request& req, const char* name) {
    return req.hasParam(name) ? QString::fromStdString(req.param(name)) : QString();
}

// Only what a path segment may hold.
bool isSafeId(const QString& id) {
    // Neither '/' nor '*' passes, so an id stays one segment of a path and cannot be mistaken for
    // the "*" that the access checks put in place of an id. Empty text fails too, which covers
    // missing parameters.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

QString htmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// A document id that the same text always gives.
QString digestId(const QString& text) {
    // Keeps 20 of the 64 hex digits, that is 80 bits. Session, medium and idempotency record ids
    // are made here and looked up again later, so another hash or length would no longer find the
    // documents already stored.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(20));
}

// Counted in bytes of the header; a longer key is answered with 400 rather than cut, since two
// long keys could share their beginning.
constexpr int maxIdempotencyKeyBytes = 200;
constexpr const char* idempotencyCollection = "idempotency-v1";
// A failed upload's report is a few fields and an error text.
constexpr size_t maxFailureReportBytes = 64 * 1024;
// The most addresses one send may name; a list of 21 is refused as a whole, not shortened.
constexpr int maxRecipients = 20;
// Compared with QString::size(), so it counts UTF-16 units and not UTF-8 bytes.
constexpr int maxAddressLength = 254;

// page() fills in %EMAIL%, %TOKEN% and %FINISHED%. The Finish button posts to signup-complete with
// the web token as its Authorization header, and after a 200 tells the embedding web view through
// its "signup" message handler. In a browser without that handler post() does nothing.
const char* signupPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Finish signing up</title></head>
<body>
<h1>Finish signing up</h1>
<p>Signed in as <span id="email">%EMAIL%</span>.</p>
<p><a href="/terms/">Terms</a> &middot; <a href="/privacy/">Privacy</a></p>
<button id="finish">Finish</button> <button id="signout">Sign out</button>
<script>
function post(body) {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.signup)
    window.webkit.messageHandlers.signup.postMessage(body);
}
document.getElementById('finish').onclick = function () {
  fetch('/api-v1/user/signup-complete', {method: 'POST', headers: {'Authorization': '%TOKEN%', 'Content-Type': 'application/json'}, body: '{}'})
    .then(function (r) { if (r.status === 200) post({'last-complete': '%FINISHED%'}); });
};
document.getElementById('signout').onclick = function () { post({'signout-requested': 'true'}); };
</script>
</body></html>
)";

}  // namespace

void BackendRoutes::Response::setJson(int status, const QJsonObject& json) {
    this->status = status;
    setContent(QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The body is {"error": ...}, with "reason" added only when there is one, so clients must not
// count on that field.
void BackendRoutes::Response::setError(int status, const QString& error, const QString& reason) {
    QJsonObject json{{"error", error}};
    if (!reason.isEmpty()) json.insert("reason", reason);
    setJson(status, json);
}

// Holds what the handlers share. The routes' lambdas keep a plain pointer to this object, so it
// must stay at one address for as long as the table is used; BackendRoutes owns it through a
// unique_ptr for that.
struct BackendRoutes::Impl {
    BackendService::Options options;
    // Stays 0 until setPort(). Addresses for pages are built from it at the time of each request,
    // not stored beforehand.
    int port = 0;
    // The service serves TLS: the addresses it hands out are https.
    bool secure() const { return !options.tlsCertificatePem.isEmpty(); }
    // Signs and checks the tokens of the event project. caller() uses it without a null check,
    // which is why valid() has to hold before requests are served.
    std::shared_ptr<TokenSigner> eventSigner;
    // Null when no gallery project is configured. galleryCaller() then finds nobody, so the routes
    // for gallery users answer 403, while uploadToken() answers 503 and getUser() leaves its
    // gallery token out.
    std::shared_ptr<TokenSigner> gallerySigner;
    std::unique_ptr<AiPortraitJobs> aiJobs;
    std::unique_ptr<PreviewGeneration> previews;
    std::unique_ptr<SessionPageRoutes> sessionPages;
    // Null unless both a relay configuration and a gallery store are given. Sends are then still
    // recorded, but no e-mail delivery is attached to them.
    std::unique_ptr<MailRelay> mailRelay;
    std::unique_ptr<StoreRoutes> storeRoutes;
    std::unique_ptr<GalleryRoutes> galleries;

    QDateTime now() const { return Clock::shared().currentDate(); }

    // Runs the read on the store's queue and waits for it. Code that is already inside a job on
    // that queue, as in mayRenderPreview() and removeExpiredRecords(), calls the store directly
    // instead.
    static std::optional<QVariantMap> readIn(const std::shared_ptr<Store>& store, const QStringList& path) {
        const auto result = store->queue()->syncResult([&] { return store->readDocument(path); });
        if (!result.document) return std::nullopt;
        return result.document->data;
    }

    // The store's write hands back an error when it fails, hence the negation: true means written.
    // With merge, fields that data does not name keep their stored values.
    static bool writeIn(const std::shared_ptr<Store>& store, const QStringList& path, const QVariantMap& data, bool merge) {
        DocumentWrite write;
        write.data = data;
        if (merge) write.options = SetOptions::merge();
        return !store->queue()->syncResult([&] { return store->write(path, write); });
    }

    std::optional<QVariantMap> read(const QStringList& path) { return readIn(options.store, path); }
    bool write(const QStringList& path, const QVariantMap& data, bool merge) { return writeIn(options.store, path, data, merge); }

    // The caller's claims from a bare token of the given kind.
    std::optional<TokenSigner::Claims> caller(const Request& req, const char* kind = TokenSigner::idKind) {
        // The whole header value is taken as the token, with no "Bearer " prefix stripped. A
        // missing header gives an empty token for verify() to judge.
        const auto token = QByteArray::fromStdString(req.header("Authorization"));
        return eventSigner->verify(token, QString::fromLatin1(kind), now());
    }

    QStringList userPath(const QString& uid) const { return {QString::fromLatin1(BackendService::usersCollection), uid}; }

    // The user's account document, made (sign-up not finished) on first use.
    QVariantMap userDocument(const TokenSigner::Claims& claims) {
        // An existing document is returned as stored; the claims' e-mail address is not copied
        // over it.
        if (auto existing = read(userPath(claims.uid))) return *existing;
        // signupFinished starts as false, which makes getUser() answer 405 until signupComplete()
        // merges true into the document. createdDate is in milliseconds, unlike a device's
        // lastSeen.
        const QVariantMap fresh{
            {"uid", claims.uid},
            {"email", claims.email},
            {"privilegeFlags", QVariantList{}},
            {"createdDate", now().toMSecsSinceEpoch()},
            {"colors", QVariantList{}},
            {"resellerColors", QVariantList{}},
            {"storagePath", QStringLiteral("users/%1").arg(claims.uid)},
            {"signupFinished", false},
        };
        write(userPath(claims.uid), fresh, false);
        return fresh;
    }

    // The app's sign-in call. It makes the user document on first use, stops with 405 until
    // sign-up is finished, and after that records the device and answers with account, device and
    // gallery access together. A refused call therefore leaves no device record behind.
    void getUser(const Request& req, Response& res) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const QString deviceId = param(req, "deviceId");
        if (!isSafeId(deviceId)) return replyError(res, 400, "badInput", "deviceId is missing or invalid");
        const QVariantMap user = userDocument(*claims);
        if (!user.value("signupFinished").toBool()) return replyError(res, 405, "signupFinishRequired");

        // The fields that leave the service. Anything else in the user document, such as
        // signupFinished, is not sent, so a new field reaches clients only once it is listed here.
        static const QStringList accountFields{"email", "privilegeFlags", "createdDate", "uid", "colors", "resellerColors",
                                               "resellerLogoUrl", "resellerName", "resellerUid", "storagePath",
                                               "imageStorageUrl", "iosConfig", "helpscoutSignature", "tolvaDeviceProfileId"};
        QVariantMap account;
        // A field the document lacks is left out of the answer instead of being sent as null.
        for (const auto& field : accountFields)
            if (user.contains(field)) account.insert(field, user.value(field));

        const QStringList devicePath = userPath(claims->uid) + QStringList{QStringLiteral("devices"), deviceId};
        // The stored device is read, changed and written back whole, so fields not touched below
        // survive. A device seen for the first time starts from idCount 1.
        QVariantMap device = read(devicePath).value_or(QVariantMap{{"idCount", 1}});
        device.insert("id", deviceId);
        device.insert("uid", claims->uid);
        // In seconds since the epoch, not milliseconds.
        device.insert("lastSeen", now().toSecsSinceEpoch());
        // Without a deviceName the stored name stays; a longer one is cut to 200 characters.
        if (const QString name = param(req, "deviceName"); !name.isEmpty()) device.insert("name", name.left(200));
        write(devicePath, device, false);

        QJsonObject body{{"userAccount", QJsonObject::fromVariantMap(account)}, {"device", QJsonObject::fromVariantMap(device)}};
        if (const auto membership = read(membershipPath(claims->uid)))
            body.insert("brismereTenants", QJsonArray::fromVariantList(membership->value("brismereTenants").toList()));
        // Signed for the gallery project, as a custom token valid for 3600 seconds. The time is
        // read once, so that the lifetime is counted from the very moment given as the issue time.
        if (gallerySigner) {
            const QDateTime issued = now();
            body.insert("brismereToken", QString::fromLatin1(gallerySigner->sign({claims->uid, claims->email, TokenSigner::customKind, issued, issued.addSecs(3600)})));
        }
        reply(res, 200, body);
    }

    void uploadToken(const Request& req, Response& res) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        // matches[0] is the whole path, because admit() stores capturedTexts(); the pattern's
        // first group is therefore at index 1.
        const QString deviceId = QString::fromStdString(req.matches[1]);
        const QString tenantId = param(req, "tenantId");
        const QString galleryId = param(req, "galleryId");
        if (!isSafeId(deviceId) || !isSafeId(tenantId) || !isSafeId(galleryId)) return replyError(res, 400, "badInput");
        if (!gallerySigner) return replyError(res, 503, "unavailable", "no gallery backend");
        // Asks the rules for stored objects, not those for documents, whether the caller may write
        // some file under this tenant and gallery; "*" stands for the file's name.
        if (!may(*claims, AccessRules::Verb::write, {tenantId, galleryId, QStringLiteral("*")}, AccessRules::galleryObjectRules()))
            return replyError(res, 403, "accessDenied", "not a tenant of this user");
        const QDateTime issued = now();
        // The claim's e-mail field carries "tenant/gallery" here, for example "t1/g1". didUpload()
        // compares it with the first two pieces of the file's path, so both places must build the
        // text in the same way.
        const auto token = gallerySigner->sign({claims->uid, tenantId + '/' + galleryId, QString::fromLatin1(uploadKind), issued, issued.addSecs(3600)});
        reply(res, 200, QJsonObject{{"uploadToken", QString::fromLatin1(token)}});
    }

    QStringList membershipPath(const QString& uid) const { return {QString::fromLatin1(AccessRules::membershipsCollection), uid}; }

    // Whether the caller may do verb at a path of the gallery store (or, by
    // the objects' table, of the gallery storage) for the service.
    bool may(const TokenSigner::Claims& claims, AccessRules::Verb verb, const QStringList& path,
             const std::vector<AccessRules::Rule>& table = AccessRules::documentRules()) {
        // Who the caller is gets looked up in the service's main store, while the documents that a
        // rule may want to read come from the gallery store. Without a gallery store the reader
        // finds nothing.
        const auto who = AccessRules::callerOf(options.store, claims.uid);
        const auto& store = options.galleryStore;
        const AccessRules::Reader read = [&store](const QStringList& p) { return store ? readIn(store, p) : std::nullopt; };
        if (verb == AccessRules::Verb::read || verb == AccessRules::Verb::list) return AccessRules::mayRead(table, who, verb, path, read);
        // The rules are asked before any content is known. A write is therefore shown as an empty
        // map after and nothing before, and any other changing verb as nothing on both sides.
        const auto after = verb == AccessRules::Verb::write ? std::optional(QVariantMap()) : std::nullopt;
        return AccessRules::mayWrite(table, who, path, std::nullopt, after, read);
    }
    static QStringList inGallery(const QString& tenantId, const QString& galleryId, const char* collection) {
        return galleryPath(tenantId, galleryId) + QStringList{QString::fromLatin1(collection), QStringLiteral("*")};
    }

    // The caller of a gallery endpoint: a bare identity token of the gallery project.
    std::optional<TokenSigner::Claims> galleryCaller(const Request& req) {
        if (!gallerySigner) return std::nullopt;
        const auto token = QByteArray::fromStdString(req.header("Authorization"));
        return gallerySigner->verify(token, QString::fromLatin1(TokenSigner::idKind), now());
    }

    // Dotted names are followed into nested objects by operationDigest(). sendSession() uses the
    // same list for its send id, so a change here alters both which retries match and which record
    // they rewrite.
    inline static const QStringList sendFields{"sessionId", "guestSessionUuid", "emailContent.to", "smsContent.to"};
    inline static const QStringList failureReportFields{"tenantId", "galleryId", "filePath"};

    static QStringList galleryPath(const QString& tenantId, const QString& galleryId) {
        return {QStringLiteral("tenants-v1"), tenantId, QStringLiteral("galleries"), galleryId};
    }
    // The same guest gets the same session id in each upload and in a later send, without a
    // lookup. The ids passed isSafeId() and hold no '/', so different triples cannot join to the
    // same text.
    static QString sessionIdFor(const QString& tenantId, const QString& galleryId, const QString& guestSessionUuid) {
        return digestId(tenantId + '/' + galleryId + '/' + guestSessionUuid);
    }

    std::mutex idempotencyMutex;

    // What identifies an operation: method, path and the body's identifying
    // fields (not those a retry may change, such as the build number).
    static QString operationDigest(const Request& req, const QStringList& identifyingFields) {
        // A body that is no JSON object counts as an empty one here; the handler itself still
        // refuses it with 400.
        const QJsonObject body = jsonObjectBody(req).value_or(QJsonObject());
        QJsonObject identity;
        for (const auto& field : identifyingFields) {
            // "a.b": the field b of the object a.
            QJsonValue value = body;
            // "emailContent.to" reads emailContent first and then its "to". If a piece is missing
            // or is no object, the value ends up undefined and the field is left out of the
            // identity.
            for (const auto& piece : field.split('.')) value = value.toObject().value(piece);
            if (!value.isUndefined()) identity.insert(field, value);
        }
        // Hashes, for example, "POST /upload-v2/didUpload", a line break and
        // {"filePath":"t1/g1/a.jpg"}. The path is part of it because tenant, gallery and guest of
        // a send stand there, and QJsonObject sorts its keys, so their order in the body makes no
        // difference.
        return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(req.method + ' ' + req.path + '\n') +
                                                                QJsonDocument(identity).toJson(QJsonDocument::Compact),
                                                            QCryptographicHash::Sha256)
                                       .toHex());
    }

    // Runs a gallery endpoint once per caller and "Idempotency-Key": a repeat
    // of the same operation is answered with the first success's status and
    // body; the key with another operation answers 422 and changes nothing.
    // Records older than idempotencyRecordAgeSeconds are dropped.
    void idempotent(const Request& req, Response& res, void (Impl::*handler)(const Request&, Response&),
                    const QStringList& identifyingFields) {
        const std::string key = req.header("Idempotency-Key");
        // Without a key, or without a store to keep answers in, the handler simply runs each time
        // it is asked.
        if (key.empty() || !options.galleryStore) return (this->*handler)(req, res);
        if (key.size() > size_t(maxIdempotencyKeyBytes)) return replyError(res, 400, "badInput", "Idempotency-Key is too long");
        const auto claims = galleryCaller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const QString operation = operationDigest(req, identifyingFields);
        // The uid is hashed with the key, so two callers who pick the same key do not see each
        // other's answers. The operation is kept inside the record rather than in its id;
        // otherwise a reused key could not be noticed.
        const QStringList path{QString::fromLatin1(idempotencyCollection), digestId(claims->uid + '\n' + QString::fromStdString(key))};
        // Held over the lookup, the handler and the record. If two copies of a request arrive
        // together, the second waits and then finds the first's answer; without the lock both
        // would run. The price is that requests with a key run one at a time.
        std::lock_guard lock(idempotencyMutex);
        const qint64 nowMs = now().toMSecsSinceEpoch();
        // An expired record counts as absent even if it has not been removed yet. One with
        // expiresAt 5000 is still replayed at 4999 and no longer at 5000.
        if (const auto first = readIn(options.galleryStore, path); first && first->value("expiresAt").toLongLong() > nowMs) {
            if (first->value("operation").toString() != operation)
                return replyError(res, 422, "idempotencyKeyReused", "the key was used for another operation");
            res.status = first->value("status").toInt();
            res.setContent(first->value("body").toString().toStdString(), first->value("contentType").toString().toStdString());
            return;
        }
        (this->*handler)(req, res);
        // Only a 200 is kept. After an error the same key runs the handler again, so a client can
        // retry a failed call without a new key.
        if (res.status == 200) {
            // Status, body and content type are stored so that a repeat gets the first answer as
            // it was. The lifetime counts from nowMs, taken before the handler ran.
            const QVariantMap answer{{"status", res.status},
                                     {"body", QString::fromStdString(res.body)},
                                     {"contentType", QString::fromStdString(res.contentType)},
                                     {"operation", operation},
                                     {"createdDate", FieldValue::serverTimestamp()},
                                     {"expiresAt", nowMs + BackendService::idempotencyRecordAgeSeconds * 1000}};
            writeIn(options.galleryStore, path, answer, false);
            removeExpiredRecords(nowMs);
        }
    }

    // Each new record drops a few of the oldest expired ones, so that the
    // records stay about as many as the keys of one record age.
    void removeExpiredRecords(qint64 nowMs) {
        // Asks for at most eight records in the order of their expiry, so the cost of cleaning up
        // stays bounded for each request however many have piled up.
        QueryData oldest;
        oldest.collection = {QString::fromLatin1(idempotencyCollection)};
        oldest.orders.append({FieldPath("expiresAt"), false});
        oldest.limit = 8;
        const auto& store = options.galleryStore;
        // The query and the removals are one job on the store's queue and therefore call the store
        // directly, not through readIn() and writeIn().
        store->queue()->syncResult([&] {
            DocumentWrite remove;
            remove.kind = DocumentWrite::Kind::remove;
            // The eight may include records still in force, so each is checked again: if three
            // have expired, three go and five stay. The "<=" is the exact counterpart of the ">"
            // in idempotent(), so a record is either replayed or removable.
            for (const auto& record : store->runQuery(oldest).documents)
                if (record.data.value("expiresAt").toLongLong() <= nowMs) store->write({QString::fromLatin1(idempotencyCollection), record.id}, remove);
            return true;
        });
    }

    // A stored file announced: it becomes a medium of its guest's session.
    void didUpload(const Request& req, Response& res) {
        const auto claims = galleryCaller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        if (!options.galleryStore || !options.galleryStorage) return replyError(res, 503, "unavailable", "no gallery backend");
        const auto body = jsonObjectBody(req);
        if (!body || !body->value("filePath").isString()) return replyError(res, 400, "badInput", "filePath is missing");
        const auto filePath = Storage::normalizedPath(body->value("filePath").toString());
        const QStringList pieces = filePath ? filePath->split('/') : QStringList();
        // Exactly three pieces: "t1/g1/a.jpg" passes, while "t1/a.jpg" and "t1/g1/sub/a.jpg" are
        // refused. A path that cannot be normalized gives no pieces and ends here as well.
        if (pieces.size() != 3 || !isSafeId(pieces[0]) || !isSafeId(pieces[1])) return replyError(res, 400, "badInput", "filePath is not tenant/gallery/file");
        const QString& tenantId = pieces[0];
        const QString& galleryId = pieces[1];
        if (!may(*claims, AccessRules::Verb::write, inGallery(tenantId, galleryId, "sessions")))
            return replyError(res, 403, "accessDenied", "not a tenant of this user");
        // The file must be in storage before it is announced; its size, type and guest are taken
        // from this metadata and not from the request's body.
        const auto stored = options.galleryStorage->readMetadata(*filePath);
        if (!stored) return replyError(res, 404, "notFound", "the file is not stored");
        // The token was stored with the file and ties it to a gallery that uploadToken() granted.
        // The signer cannot be null here, because galleryCaller() has already found a caller with
        // it.
        const auto uploadToken = gallerySigner->verify(stored->customValue("uploadToken").value_or(QString()).toLatin1(), QString::fromLatin1(uploadKind), now());
        // A token issued for "t1/g1" does not serve for a file under "t1/g2", even if the caller
        // may write to both.
        if (!uploadToken || uploadToken->email != tenantId + '/' + galleryId) return replyError(res, 403, "accessDenied", "no valid upload token");
        const QString guestSessionUuid = stored->customValue("guestSessionUuid").value_or(QString());
        if (!isSafeId(guestSessionUuid)) return replyError(res, 400, "badInput", "guestSessionUuid is missing");

        const QString sessionId = sessionIdFor(tenantId, galleryId, guestSessionUuid);
        // Derived from the path, so announcing the same file again updates its medium instead of
        // adding a second one.
        const QString mediaId = digestId(*filePath);
        // A loopback-only service's pages are for this machine alone.
        const QString sessionUrl = sessionPages->pageAddress(
            SessionPageRoutes::networkBaseAddress(options.host, port, secure()).value_or(SessionPageRoutes::baseAddress(options.host, port, secure())), tenantId, galleryId, sessionId);
        const QStringList gallery = galleryPath(tenantId, galleryId);
        const QStringList mediaPath = gallery + QStringList{QStringLiteral("media"), mediaId};
        const QStringList sessionPath = gallery + QStringList{QStringLiteral("sessions"), sessionId};
        // Must be read before the medium is written below; afterwards the document would be found
        // each time, and neither createdDate nor the gallery's count would be set.
        const bool newMedium = !readIn(options.galleryStore, mediaPath);
        QVariantMap medium{{"path", *filePath},          {"pathThumb", *filePath}, {"kBytes", stored->size / 1024},
                           {"kBytesThumb", stored->size / 1024}, {"sessionId", sessionId}, {"contentType", stored->contentType}};
        // Kept only when the upload stored them. Text that is no number becomes 0.
        for (const char* key : {"width", "height"})
            if (const auto v = stored->customValue(QString::fromLatin1(key))) medium.insert(key, v->toLongLong());
        if (newMedium) medium.insert("createdDate", FieldValue::serverTimestamp());
        // Written with merge, and the medium's id is added by arrayUnion, so a session gathers the
        // media of several uploads and a repeated announcement adds no duplicate.
        QVariantMap session{{"id", sessionId},
                            {"tenantId", tenantId},
                            {"galleryId", galleryId},
                            {"guestSessionUuid", guestSessionUuid},
                            {"url", sessionUrl},
                            {"media", FieldValue::arrayUnion({mediaId})},
                            {"modifiedDate", FieldValue::serverTimestamp()}};
        // Set for a new session only; a later upload moves modifiedDate and leaves the creation
        // time alone.
        if (!readIn(options.galleryStore, sessionPath)) session.insert("createdDate", FieldValue::serverTimestamp());
        if (body->value("dataCollectionResponse").isObject()) session.insert("dataCollectionResponse", body->value("dataCollectionResponse").toObject().toVariantMap());
        // The medium goes first, so that the session does not list an id whose document failed to
        // be written. The 500 is not kept by idempotent(), so a retry with the same key runs
        // again.
        if (!writeIn(options.galleryStore, mediaPath, medium, true) || !writeIn(options.galleryStore, sessionPath, session, true))
            return replyError(res, 500, "internal");
        // Counts a file once, and only in a gallery document that exists: a merge into a missing
        // one could leave a gallery made of counters alone. The increment is left to the store
        // rather than computed from a value read earlier.
        if (newMedium && readIn(options.galleryStore, gallery))
            writeIn(options.galleryStore, gallery, {{"mediaCount", FieldValue::increment(qint64(1))}, {"lastMediaDate", FieldValue::serverTimestamp()}}, true);
        reply(res, 200, QJsonObject{{"sessionUrl", sessionUrl}, {"sessionId", sessionId}, {"tenantId", tenantId}, {"galleryId", galleryId}, {"mediaId", mediaId}});
    }

    // Reports of failed storage uploads are kept for the gallery's owner.
    void uploadFailed(const Request& req, Response& res) {
        const auto claims = galleryCaller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        if (!options.galleryStore) return replyError(res, 503, "unavailable", "no gallery backend");
        if (req.body.size() > maxFailureReportBytes) return replyError(res, 413, "badInput", "the report is too large");
        const auto body = jsonObjectBody(req);
        if (!body) return replyError(res, 400, "badInput", "the body is no JSON object");
        // The tenant named, else the first piece of the file's path.
        QString tenantId = body->value("tenantId").toString();
        // Takes the first non-empty piece, so "/t1/g1/a.jpg" and "t1/g1/a.jpg" both give "t1".
        if (tenantId.isEmpty()) tenantId = body->value("filePath").toString().section('/', 0, 0, QString::SectionSkipEmpty);
        if (!isSafeId(tenantId)) return replyError(res, 400, "badInput", "no tenant");
        // The gallery is given as "*", because a report need not name a usable one; the right is
        // judged for the tenant.
        if (!may(*claims, AccessRules::Verb::write, inGallery(tenantId, QStringLiteral("*"), "media")))
            return replyError(res, 403, "accessDenied", "not a tenant of this user");
        // The report is kept with the fields it came with. reportedBy and createdDate are inserted
        // afterwards, so a body that brings fields of those names cannot replace them.
        QVariantMap report = body->toVariantMap();
        report.insert("reportedBy", claims->uid);
        report.insert("createdDate", FieldValue::serverTimestamp());
        if (!writeIn(options.galleryStore, {QStringLiteral("upload-failures-v1"), QUuid::createUuid().toString(QUuid::Id128)}, report, false))
            return replyError(res, 500, "internal");
        reply(res, 200, QJsonObject{});
    }

    // A guest's session link by e-mail and text message; each send is kept
    // in the gallery's "sends" (the outbox of the stand-in).
    void sendSession(const Request& req, Response& res) {
        const auto claims = galleryCaller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        if (!options.galleryStore) return replyError(res, 503, "unavailable", "no gallery backend");
        const QString tenantId = QString::fromStdString(req.matches[1]);
        const QString galleryId = QString::fromStdString(req.matches[2]);
        const QString guestSessionUuid = QString::fromStdString(req.matches[3]);
        if (!isSafeId(tenantId) || !isSafeId(galleryId) || !isSafeId(guestSessionUuid)) return replyError(res, 400, "badInput");
        if (!may(*claims, AccessRules::Verb::write, inGallery(tenantId, galleryId, "sends")))
            return replyError(res, 403, "accessDenied", "not a tenant of this user");
        const auto body = jsonObjectBody(req);
        if (!body) return replyError(res, 400, "badInput", "the body is no JSON object");

        // A sharing station's send names the session alone.
        const bool noUuid = guestSessionUuid == QLatin1String(BackendService::remoteSessionUuid);
        if (noUuid && !body->contains("sessionId")) return replyError(res, 400, "badInput", "sessionId is missing");
        // Derived from the guest by default; a sessionId in the body takes precedence, for sends
        // with a real guest uuid too.
        QString sessionId = sessionIdFor(tenantId, galleryId, guestSessionUuid);
        if (body->contains("sessionId")) {
            sessionId = body->value("sessionId").toString();
            if (!isSafeId(sessionId)) return replyError(res, 400, "badInput", "sessionId is invalid");
        }
        QStringList emails;
        if (body->contains("emailContent")) {
            // Once emailContent is present its "to" must be an array. If it is missing the value
            // is undefined, which fails the same test.
            const QJsonValue to = body->value("emailContent").toObject().value("to");
            if (!to.isArray() || to.toArray().size() > maxRecipients) return replyError(res, 400, "badInput", "emailContent.to is invalid");
            for (const auto& address : to.toArray()) {
                const QString text = address.toString();
                // An entry that is no string reads as empty text and fails for want of an '@'. One
                // bad address refuses the whole send before anything has been written.
                if (!text.contains('@') || text.size() > maxAddressLength) return replyError(res, 400, "badInput", "an e-mail address is invalid");
                emails << text;
            }
        }
        std::optional<QString> phone;
        if (body->contains("smsContent")) {
            const QJsonValue to = body->value("smsContent").toObject().value("to");
            if (!to.isString() || to.toString().isEmpty() || to.toString().size() > 32) return replyError(res, 400, "badInput", "smsContent.to is invalid");
            phone = to.toString();
        }
        if (emails.isEmpty() && !phone) return replyError(res, 400, "badInput", "nobody to send to");
        const QStringList sessionPath = galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("sessions"), sessionId};
        // The session must exist already, since the merge further down could otherwise create one
        // that holds nothing but contact details.
        if (!readIn(options.galleryStore, sessionPath)) return replyError(res, 404, "notFound", "no such session");

        // Asks the optional hook whether this number has to be refused. Without a hook no number
        // is refused here.
        const std::optional<QString> refused = phone && options.smsFailureReason ? options.smsFailureReason(*phone) : std::nullopt;
        // Without a key the send gets a random id, so each request leaves a record of its own.
        const std::string key = req.header("Idempotency-Key");
        // One send per key and operation: a retry after its record expired rewrites it.
        const QString sendId = key.empty() ? QUuid::createUuid().toString(QUuid::Id128)
                                           : digestId(claims->uid + '\n' + QString::fromStdString(key) + '\n' + operationDigest(req, sendFields));
        QVariantMap sent{{"sessionId", sessionId}, {"createdDate", FieldValue::serverTimestamp()}};
        if (!noUuid) sent.insert("guestSessionUuid", guestSessionUuid);
        QVariantMap sessionUpdate;
        QJsonObject answer{{"sessionId", sessionId}};
        if (!emails.isEmpty()) {
            sent.insert("email", emails);
            sessionUpdate.insert("email", FieldValue::arrayUnion(QVariantList(emails.cbegin(), emails.cend())));
            answer.insert("emailContent", QJsonObject{{"to", QJsonArray::fromStringList(emails)}});
        }
        // A refused number does not fail the request: the answer is still 200 and carries
        // smsFailureReason, any e-mail goes ahead, and the number is not added to the session.
        if (phone && refused) {
            sent.insert("smsFailureReason", *refused);
            answer.insert("smsFailureReason", *refused);
        } else if (phone) {
            sent.insert("phoneNumber", *phone);
            sessionUpdate.insert("phoneNumber", FieldValue::arrayUnion({*phone}));
            answer.insert("smsContent", QJsonObject{{"to", *phone}});
        }
        const QStringList sendPath = galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("sends"), sendId};
        // The session's contact details are added only after the send is kept, so a failed send
        // leaves the session as it was.
        if (!keepSend(sendPath, sent, emails, {tenantId, galleryId, sessionId, sendId})) return replyError(res, 500, "internal");
        if (!sessionUpdate.isEmpty()) writeIn(options.galleryStore, sessionPath, sessionUpdate, true);
        reply(res, 200, answer);
    }

    // Writes a send's record. With a relay, its e-mail is handed to it once:
    // a rewritten send keeps its delivery, which the relay alone writes.
    bool keepSend(const QStringList& sendPath, QVariantMap sent, const QStringList& emails, const QStringList& ids) {
        // An empty map means that no e-mail delivery has been recorded for this id: the send is
        // new, had no e-mail, or was kept without a relay.
        const QVariantMap earlier = readIn(options.galleryStore, sendPath).value_or(QVariantMap()).value("emailDelivery").toMap();
        DocumentWrite write;
        // Names just the fields being sent, so the stored emailDelivery is left out of the write
        // and keeps the state the relay has given it.
        if (!earlier.isEmpty()) {
            QList<FieldPath> fields;
            for (const QString& key : sent.keys()) fields.append(FieldPath(key));
            write.options = SetOptions::mergeFields(fields);
        } else if (mailRelay && !emails.isEmpty()) {
            // Stored in the same write as the send. If the process ends before the hand-over, the
            // record still says "pending", and a retry can tell that the relay never took it.
            sent.insert("emailDelivery", QVariantMap{{"state", "pending"}, {"attempts", 0}});
        }
        write.data = sent;
        if (options.galleryStore->queue()->syncResult([&] { return options.galleryStore->write(sendPath, write); })) return false;
        // Handed over after the record, so that the relay's state is never overwritten;
        // again when an earlier attempt ended before the hand-over.
        const bool handOver = mailRelay && !emails.isEmpty() &&
                              (earlier.isEmpty() || (earlier.value("state") == "pending" && !mailRelay->holds(ids[3])));
        // ids holds tenant, gallery, session and send, in that order. If the hand-over fails, the
        // caller answers 500 and the retry finds a "pending" delivery that the relay does not
        // hold, so it is handed over again.
        if (handOver && !mailRelay->enqueue(ids[3], sendPath, ids[0], ids[1], ids[2], emails)) return false;
        if (handOver) mailRelay->wake();
        return true;
    }

    // The tenant and gallery of a ".../<tenant>/<gallery>" request whose
    // signed-in caller may do verb on the gallery's documents (of the
    // collection); otherwise the error is replied.
    std::optional<std::pair<QString, QString>> ownedGallery(const Request& req, Response& res, AccessRules::Verb verb, const char* collection) {
        const auto claims = galleryCaller(req);
        // The comma replies first and then returns nothing, so a handler that gets no gallery just
        // returns and must not write a second answer.
        if (!claims) return replyError(res, 403, "accessDenied"), std::nullopt;
        if (!options.galleryStore) return replyError(res, 503, "unavailable", "no gallery backend"), std::nullopt;
        // Relies on the route's pattern: its first two groups have to be the tenant and the
        // gallery, in that order.
        const QString tenantId = QString::fromStdString(req.matches[1]);
        const QString galleryId = QString::fromStdString(req.matches[2]);
        if (!isSafeId(tenantId) || !isSafeId(galleryId)) return replyError(res, 400, "badInput"), std::nullopt;
        if (!may(*claims, verb, inGallery(tenantId, galleryId, collection)))
            return replyError(res, 403, "accessDenied", "not a tenant of this user"), std::nullopt;
        return std::pair{tenantId, galleryId};
    }

    // A gallery's document, with its web address: the stored "url", else the
    // service's own gallery page.
    void getGallery(const Request& req, Response& res) {
        const auto target = ownedGallery(req, res, AccessRules::Verb::read, "media");
        if (!target) return;
        const auto& [tenantId, galleryId] = *target;
        auto gallery = readIn(options.galleryStore, galleryPath(tenantId, galleryId));
        if (!gallery) return replyError(res, 404, "notFound", "no such gallery");
        gallery->insert("id", galleryId);
        // The address is added to the answer alone and not written back, so it follows the
        // service's current host and port. A network address is preferred; otherwise the service's
        // own base address is used.
        if (!gallery->value("url").canConvert<QString>() || gallery->value("url").toString().isEmpty())
            gallery->insert("url", galleries->webPageAddress(SessionPageRoutes::networkBaseAddress(options.host, port, secure())
                                                                 .value_or(SessionPageRoutes::baseAddress(options.host, port, secure())),
                                                             tenantId, galleryId));
        reply(res, 200, QJsonObject::fromVariantMap(*gallery));
    }

    // Asks for a gallery's media to be processed; each request is counted
    // in "processMedia-v1" of the gallery store.
    void processMedia(const Request& req, Response& res) {
        // The route is a GET but changes the store, so the caller needs the right to write and not
        // just to read.
        const auto target = ownedGallery(req, res, AccessRules::Verb::write, "media");
        if (!target) return;
        const auto& [tenantId, galleryId] = *target;
        // One document per gallery, keyed by the digest of "tenant/gallery": three calls leave one
        // document with requests at 3.
        const QVariantMap request{{"tenantId", tenantId}, {"galleryId", galleryId}, {"requests", FieldValue::increment(qint64(1))},
                                  {"modifiedDate", FieldValue::serverTimestamp()}};
        if (!writeIn(options.galleryStore, {QStringLiteral("processMedia-v1"), digestId(tenantId + '/' + galleryId)}, request, true))
            return replyError(res, 500, "internal");
        reply(res, 200, QJsonObject{});
    }

    // A preview ("generated/<id>.jpg") is rendered for a template, attract
    // screen or sticker set <id> that the caller may read; a malformed path
    // is the worker's to refuse.
    bool mayRenderPreview(const Request& req) {
        static const QRegularExpression form(QStringLiteral("^generated/([A-Za-z0-9_-]{1,128})\\.jpg$"));
        const auto claims = caller(req);
        const QRegularExpressionMatch id = form.match(jsonObjectBody(req).value_or(QJsonObject()).value("storagePathPart").toString());
        // Without a valid token the answer is no. With one, a path that does not fit passes as
        // true and goes on to the worker.
        if (!claims || !id.hasMatch()) return bool(claims);
        const auto who = AccessRules::callerOf(options.store, claims->uid);
        const auto& store = options.store;
        // The rule checks run as one job on the store's queue, so their reader calls
        // readDocument() directly. The id is tried in each preview collection, and one readable
        // match is enough.
        return store->queue()->syncResult([&] {
            const AccessRules::Reader read = [&store](const QStringList& path) -> std::optional<QVariantMap> {
                const auto found = store->readDocument(path).document;
                return found ? std::optional(found->data) : std::nullopt;
            };
            return std::any_of(PreviewGeneration::previewCollections.cbegin(), PreviewGeneration::previewCollections.cend(), [&](const QString& c) {
                return AccessRules::mayRead(AccessRules::documentRules(), who, AccessRules::Verb::read, {c, id.captured(1)}, read);
            });
        });
    }

    void createEvent(const Request& req, Response& res) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const auto body = jsonObjectBody(req);
        if (!body) return replyError(res, 400, "badInput", "the body is no JSON object");
        QVariantMap event = body->toVariantMap();
        // Set after the body has been copied, so the caller becomes the sole owner even when the
        // body lists others.
        event.insert("owners", QVariantList{claims->uid});
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        if (!write({QStringLiteral("events-v1"), id}, event, false)) return replyError(res, 500, "internal");
        reply(res, 200, QJsonObject{{"id", id}});
    }

    // Reports are kept as documents of the user.
    void report(const Request& req, Response& res, const QString& kind) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const auto body = jsonObjectBody(req);
        if (!body) return replyError(res, 400, "badInput", "the body is no JSON object");
        // One document per kind, under users/<uid>/reports/<kind>. The merge lets a later report
        // replace the fields it names and keep the rest of the earlier ones.
        if (!write(userPath(claims->uid) + QStringList{QStringLiteral("reports"), kind}, body->toVariantMap(), true))
            return replyError(res, 500, "internal");
        reply(res, 200, QJsonObject{});
    }

    // Trades an identity token for one of the web kind, which is fit to stand in a page's address:
    // it opens the pages and signup-complete, but not the routes that ask for an identity token.
    void webToken(const Request& req, Response& res) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const QDateTime issued = now();
        const auto token = eventSigner->sign({claims->uid, claims->email, QString::fromLatin1(webKind), issued, issued.addSecs(BackendService::webTokenLifetimeSeconds)});
        reply(res, 200, QJsonObject{{"token", QString::fromLatin1(token)}});
    }

    void communicationContent(const Request& req, Response& res) {
        if (!caller(req)) return replyError(res, 403, "accessDenied");
        // No text-message service stands behind the embedded backend.
        reply(res, 200, QJsonObject{});
    }

    // Runs one of the service's own workers for the caller with the JSON body.
    template <class Worker>
    void work(const Request& req, Response& res, Worker* worker, std::pair<int, QJsonObject> (Worker::*run)(const QString&, const QJsonObject&)) {
        const auto claims = caller(req);
        if (!claims) return replyError(res, 403, "accessDenied");
        const auto body = jsonObjectBody(req);
        if (!body) return replyError(res, 400, "badInput");
        // The worker is told the uid from the token and so need not take a user from the body. It
        // supplies status and answer itself, errors included.
        const auto [status, answer] = (worker->*run)(claims->uid, *body);
        reply(res, status, answer);
    }

    void warmup(const Request& req, Response& res) {
        if (!caller(req)) return replyError(res, 403, "accessDenied");
        reply(res, 200, QJsonObject{});
    }

    void signupComplete(const Request& req, Response& res) {
        const auto claims = caller(req, webKind);
        if (!claims) return replyError(res, 403, "accessDenied");
        // Called for its side effect: it makes the full account document if there is none. The
        // merge below would otherwise create a document with signupFinished and nothing else.
        userDocument(*claims);
        write(userPath(claims->uid), QVariantMap{{"signupFinished", true}}, true);
        reply(res, 200, QJsonObject{});
    }

    void page(const Request& req, Response& res, const QString& title) {
        // Taken from the address, because a browser that opens a link sends no Authorization
        // header. This is also why the page routes are open to anyone and the check happens here.
        const auto token = QByteArray::fromStdString(req.param("token"));
        const auto claims = eventSigner->verify(token, QString::fromLatin1(webKind), now());
        if (!claims) {
            res.status = 403;
            res.setContent("<!doctype html><title>Signed out</title><p>Please sign in again.</p>", "text/html");
            return;
        }
        QString html;
        // An empty title selects the sign-up page; any other title gives a plain page with that
        // heading and the user's address.
        if (title.isEmpty()) {
            html = QString::fromUtf8(signupPage)
                       .replace("%EMAIL%", htmlEscaped(claims->email))
                       .replace("%TOKEN%", QString::fromLatin1(token))  // base64url and dots only
                       .replace("%FINISHED%", QString::fromLatin1(BackendService::signupFinishedValue));
        } else {
            // The two-argument arg() replaces in a single pass, so a "%2" inside the first text
            // would not be filled in by the second.
            html = QStringLiteral("<!doctype html><title>%1</title><h1>%1</h1><p>%2</p>").arg(htmlEscaped(title), htmlEscaped(claims->email));
        }
        res.status = 200;
        res.setContent(html.toStdString(), "text/html");
    }

    // A stored object's bytes, for the holder of its download token.
    void storageObject(const Request& req, Response& res) {
        const QString bucket = QString::fromStdString(req.matches[1]);
        const auto path = Storage::normalizedPath(QString::fromStdString(req.matches[2]));
        std::shared_ptr<Storage> storage;
        // Null entries are skipped. If several storages have the same bucket name the last one
        // wins, and the gallery storage, looked at afterwards, comes before them.
        for (const auto& s : options.storages)
            if (s && s->bucket() == bucket) storage = s;
        if (options.galleryStorage && options.galleryStorage->bucket() == bucket) storage = options.galleryStorage;
        if (!storage || !path) return replyError(res, 404, "notFound");
        const auto metadata = storage->readMetadata(*path);
        if (!metadata) return replyError(res, 404, "notFound");
        // The test for an empty stored token matters: param() gives an empty string for a missing
        // parameter, which would otherwise match an object that has no download token.
        if (param(req, "token") != metadata->downloadToken || metadata->downloadToken.isEmpty()) return replyError(res, 403, "accessDenied");
        std::shared_ptr<QFile> file = storage->openData(*path);
        if (!file) return replyError(res, 404, "notFound");
        res.status = 200;
        res.contentType = metadata->contentType.toStdString();
        // The open file goes into the response instead of its bytes, so a large object is not read
        // into memory here. The response shares ownership and keeps the file open.
        res.file = std::move(file);
        res.fileSize = res.file->size();
    }

    // Who may send a route's requests, judged from the head alone.
    enum class Caller { anyone, eventUser, webUser, galleryUser, own };

    // One entry of the table. caller and maxBodyBytes are applied by admit() before the body
    // matters; run sees the whole request in handle().
    struct Route {
        std::string method;
        QRegularExpression pattern;
        Caller caller;
        size_t maxBodyBytes;
        std::function<void(const Request&, Response&)> run;
        std::function<bool(Request&)> admits;  // Caller::own
    };
    // Order counts, as admit() takes the first entry that fits. Requests carry an index into this
    // list between admit() and handle(), so entries must not be removed or reordered while
    // requests are under way.
    std::vector<Route> routes;

    void add(std::string method, const QString& pattern, Caller who, std::function<void(const Request&, Response&)> run) {
        // Bodies only where the endpoint reads one.
        const size_t cap = method == "GET" ? 0 : options.maxBodyBytes;
        // The pattern is anchored at both ends, so a route matches the full path and not just a
        // part of it.
        routes.push_back({std::move(method), QRegularExpression(QRegularExpression::anchoredPattern(pattern)), who, cap, std::move(run), {}});
    }

    bool admits(Caller who, const Request& head) {
        switch (who) {
        case Caller::anyone: return true;
        case Caller::eventUser: return bool(caller(head));
        case Caller::webUser: return bool(caller(head, webKind));
        case Caller::galleryUser: return bool(galleryCaller(head));
        // Routes of this kind bring their own check, which admit() calls instead of this function;
        // no is the answer if one ever gets here.
        case Caller::own: return false;
        }
        return false;
    }

    // Fills the table with the service's own endpoints. bind runs a handler as it is, while once
    // passes it through idempotent() with the fields that identify the operation. The helpers are
    // looked up when a request runs, not when its route is added.
    void addRoutes() {
        using Handler = void (Impl::*)(const Request&, Response&);
        auto bind = [this](Handler h) { return [this, h](const Request& req, Response& res) { (this->*h)(req, res); }; };
        auto once = [this](Handler h, const QStringList& identifying) {
            return [this, h, identifying](const Request& req, Response& res) { idempotent(req, res, h, identifying); };
        };
        // The online probe, open like the hosted site's.
        add("GET", "/online.txt", Caller::anyone, [](const Request&, Response& res) {
            res.setContent("1", "text/plain");
            // A probe keeps no idle connection open.
            res.setHeader("Connection", "close");
        });
        add("GET", "/api-v1/user", Caller::eventUser, bind(&Impl::getUser));
        // Download addresses carry their own token.
        add("GET", "/v0/b/([^/]+)/o/(.+)", Caller::anyone, bind(&Impl::storageObject));
        // filePath alone identifies the operation, so a repeat under the same key with other
        // response data is still answered with the first result.
        add("POST", "/upload-v2/didUpload", Caller::galleryUser, once(&Impl::didUpload, {"filePath"}));
        add("POST", "/upload-v2/uploadFailed", Caller::galleryUser, once(&Impl::uploadFailed, failureReportFields));
        // Changes the route added just before, so it has to stay directly below it. Reports over
        // 64 KB are then refused by their declared length, and the handler checks the actual size
        // as well.
        routes.back().maxBodyBytes = std::min(options.maxBodyBytes, maxFailureReportBytes);
        add("POST", "/api-v1/([^/]+)/gallery/([^/]+)/guestSessionUuid/([^/]+)/send", Caller::galleryUser, once(&Impl::sendSession, sendFields));
        add("GET", "/api-v1/([^/]+)/gallery/([^/]+)", Caller::galleryUser, bind(&Impl::getGallery));
        galleries = std::make_unique<GalleryRoutes>(options, gallerySigner);
        add("GET", GalleryRoutes::countPattern, Caller::galleryUser, [this](const Request& req, Response& res) {
            // The table has only established that some gallery user is calling; whether this
            // tenant and gallery are open to that user is decided by ownedGallery().
            if (const auto g = ownedGallery(req, res, AccessRules::Verb::list, "media")) galleries->countMedia(g->first, g->second, res);
        });
        add("GET", GalleryRoutes::listPattern, Caller::galleryUser, [this](const Request& req, Response& res) {
            if (const auto g = ownedGallery(req, res, AccessRules::Verb::list, "sessions")) galleries->listSessions(g->first, g->second, req, res);
        });
        add("GET", GalleryRoutes::stationPagePattern, Caller::anyone, [this](const Request& req, Response& res) { galleries->stationPage(req, res, now()); });
        // The gallery's web page carries its key in the address.
        add("GET", GalleryRoutes::webPagePattern, Caller::anyone, [this](const Request& req, Response& res) { galleries->webPage(req, res); });
        add("GET", "/webhook/processMedia/([^/]+)/([^/]+)/pm", Caller::galleryUser, bind(&Impl::processMedia));
        add("PUT", "/api-v1/event", Caller::eventUser, bind(&Impl::createEvent));
        add("GET", "/api-v1/user/device/([^/]+)/uploadToken", Caller::eventUser, bind(&Impl::uploadToken));
        add("POST", "/fabric-v1/generateImage", Caller::eventUser, [this](const Request& req, Response& res) {
            // Comes before work(), so a preview of a document the caller may not read is refused
            // without starting the worker.
            if (!mayRenderPreview(req)) return replyError(res, 403, "accessDenied", "not a document this user may read");
            work(req, res, previews.get(), &PreviewGeneration::generateImage);
        });
        add("PUT", "/publicUrl", Caller::eventUser,
            [this](const Request& req, Response& res) { work(req, res, previews.get(), &PreviewGeneration::publicUrl); });
        add("POST", "/api-v1/user/report-audio-data", Caller::eventUser,
            [this](const Request& req, Response& res) { report(req, res, QStringLiteral("audio-data")); });
        add("POST", "/api-v1/user/report-attribution", Caller::eventUser,
            [this](const Request& req, Response& res) { report(req, res, QStringLiteral("attribution")); });
        add("POST", "/api-v1/ai-portrait/image", Caller::eventUser, [this](const Request& req, Response& res) { work(req, res, aiJobs.get(), &AiPortraitJobs::image); });
        add("POST", "/api-v1/ai-portrait/process", Caller::eventUser, [this](const Request& req, Response& res) { work(req, res, aiJobs.get(), &AiPortraitJobs::process); });
        add("POST", "/api-v1/ai-portrait/cancel", Caller::eventUser, [this](const Request& req, Response& res) { work(req, res, aiJobs.get(), &AiPortraitJobs::cancel); });
        add("GET", "/api-v1/user/token", Caller::eventUser, bind(&Impl::webToken));
        add("GET", "/ai-portrait-v1", Caller::eventUser, bind(&Impl::warmup));
        add("POST", "/api-v1/communication/uid", Caller::eventUser, bind(&Impl::communicationContent));
        add("POST", "/api-v1/user/signup-complete", Caller::webUser, bind(&Impl::signupComplete));
        // Pages carry their web token in the address and answer a page when it is refused.
        add("GET", "/signup/finish", Caller::anyone, [this](const Request& req, Response& res) { page(req, res, QString()); });
        add("GET", "/events/create", Caller::anyone, [this](const Request& req, Response& res) { page(req, res, QStringLiteral("Create an event")); });
        add("GET", "/account/delete", Caller::anyone, [this](const Request& req, Response& res) { page(req, res, QStringLiteral("Delete your account")); });
        // Guests' session pages carry their key in the address.
        add("GET", SessionPageRoutes::pagePattern, Caller::anyone, [this](const Request& req, Response& res) { sessionPages->page(req, res); });
        // These two are open in the table; the check of the key is left to SessionPageRoutes.
        add("GET", SessionPageRoutes::filePattern, Caller::anyone, [this](const Request& req, Response& res) { sessionPages->file(req, res); });
    }
};

// Lowers the name asked for and not the stored ones, so whoever fills headers has to store the
// names in lower case. A missing header gives an empty string.
std::string BackendRoutes::Request::header(const std::string& name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto found = headers.find(lower);
    return found == headers.end() ? std::string() : found->second;
}

std::string BackendRoutes::Request::param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

// The order matters. The options come first since the rest reads them, memberships are moved
// before access is judged, and the signers exist before the session pages and galleries are given
// theirs. The store's routes come last because they receive this object itself.
BackendRoutes::BackendRoutes(BackendService::Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    // A store an earlier version wrote keeps its operators' tenants.
    if (d->options.store) AccessRules::moveMemberships(d->options.store);
    d->eventSigner = TokenSigner::forProject(d->options.eventProjectID);
    if (!d->options.galleryProjectID.isEmpty()) d->gallerySigner = TokenSigner::forProject(d->options.galleryProjectID);
    // Jobs and previews work with the first storage listed, or with a null one when there is none.
    d->aiJobs = std::make_unique<AiPortraitJobs>(d->options.store, d->options.storages.empty() ? nullptr : d->options.storages.front(),
                                                 d->options.aiJobScript);
    d->previews = std::make_unique<PreviewGeneration>(d->options.store, d->options.storages.empty() ? nullptr : d->options.storages.front());
    d->sessionPages = std::make_unique<SessionPageRoutes>(d->options.galleryStore, d->options.galleryStorage, d->gallerySigner);
    d->addRoutes();
    if (d->options.mailRelay && d->options.galleryStore)
        d->mailRelay = std::make_unique<MailRelay>(*d->options.mailRelay, d->options.galleryStore, [impl = d.get()](const QString& t, const QString& g, const QString& s) {
            // The port is read when a mail needs its link, not now. Without a network address
            // there is no link at all: unlike didUpload(), this does not fall back to the base
            // address, which may work on this machine alone.
            const auto base = SessionPageRoutes::networkBaseAddress(impl->options.host, impl->port, impl->secure());
            return base ? std::optional(impl->sessionPages->pageAddress(*base, t, g, s)) : std::nullopt;
        });
    d->storeRoutes = std::make_unique<StoreRoutes>(*this, d->options);
}

void BackendRoutes::addRoute(std::string method, const QString& pattern, size_t maxBodyBytes, std::function<bool(Request&)> admits,
                             std::function<void(const Request&, Response&)> run, bool objectBody) {
    // The lower of the route's own limit and the service's applies: a route that asks for 10 MB
    // under a service limit of 4 MB gets 4 MB. objectBody chooses which of the two service limits
    // that is.
    const size_t cap = objectBody ? d->options.maxObjectBytes : d->options.maxBodyBytes;
    d->routes.push_back({std::move(method), QRegularExpression(QRegularExpression::anchoredPattern(pattern)), Impl::Caller::own,
                         std::min(maxBodyBytes, cap), std::move(run), std::move(admits)});
}

StoreRoutes& BackendRoutes::storeRoutes() { return *d->storeRoutes; }

// Defined here because the unique_ptr can destroy an Impl only where that type is complete.
BackendRoutes::~BackendRoutes() = default;

// The constructor does not fail when a signer or the store is missing, so the owner has to ask
// this before serving; handlers use both without checking.
bool BackendRoutes::valid() const { return d->eventSigner && d->options.store; }

void BackendRoutes::setPort(int port) {
    d->port = port;
    // Links name the port: deliveries start once it is known.
    if (d->mailRelay) d->mailRelay->start();
}

std::optional<BackendRoutes::Response> BackendRoutes::admit(Request& head) {
    Response refusal;
    // Each refusal fills the response and returns it through a comma; nullopt in the end means the
    // request may go on.
    if (head.headers.size() > size_t(maxHeaderCount)) return replyError(refusal, 431, "badInput", "too many headers"), refusal;
    const QString path = QString::fromStdString(head.path);
    // The first route that fits both method and path decides. If it refuses the request, later
    // routes are not tried.
    for (size_t i = 0; i < d->routes.size(); ++i) {
        const Impl::Route& route = d->routes[i];
        if (route.method != head.method) continue;
        const QRegularExpressionMatch match = route.pattern.match(path);
        if (!match.hasMatch()) continue;
        // Filled before the caller is judged, so that a route's own check can already use the
        // captures.
        head.matches.clear();
        for (const QString& captured : match.capturedTexts()) head.matches.push_back(captured.toStdString());
        // Off loopback a token or a password travels over TLS only.
        if (!head.secure && !head.peerLoopback && (!head.header("authorization").empty() || StoreRoutes::carriesPassword(head)))
            return replyError(refusal, 403, "accessDenied", "tokens are refused over plain HTTP"), refusal;
        // A route from addRoute() is judged by its own function, which gets the request to change
        // if it needs to; the others go by the kind of caller in the table.
        if (route.caller == Impl::Caller::own ? !route.admits(head) : !d->admits(route.caller, head))
            return replyError(refusal, 403, "accessDenied"), refusal;
        // Bodies come as they are: packed ones could unpack to any size.
        const std::string encoding = head.header("content-encoding");
        // A missing header and "identity", in any case and with spaces around it, are accepted;
        // any other value gives 415.
        if (!encoding.empty() && QString::fromStdString(encoding).trimmed().compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0)
            return replyError(refusal, 415, "badInput", "no content encoding is accepted"), refusal;
        const std::string length = head.header("content-length");
        // A request that declares no length passes this step, and the cap then goes along in
        // head.maxBodyBytes.
        if (!length.empty()) {
            bool ok = false;
            const qulonglong declared = QByteArray::fromStdString(length).trimmed().toULongLong(&ok);
            if (!ok) return replyError(refusal, 400, "badInput", "Content-Length is invalid"), refusal;
            // A length equal to the cap is accepted: under a cap of 65536, a declared 65536 passes
            // and 65537 is refused.
            if (declared > route.maxBodyBytes) return replyError(refusal, 413, "badInput", "the body is too large"), refusal;
        }
        head.route = int(i);
        head.maxBodyBytes = route.maxBodyBytes;
        return std::nullopt;
    }
    // A known path with the wrong method ends here as well, so it is answered with 404 and not
    // 405.
    return replyError(refusal, 404, "notFound"), refusal;
}

BackendRoutes::Response BackendRoutes::handle(const Request& request) {
    Response response;
    // The index comes from admit(), and the checks made there are not repeated here, so the same
    // request must have been admitted first. An index outside the table answers 404.
    if (request.route < 0 || size_t(request.route) >= d->routes.size()) {
        replyError(response, 404, "notFound");
        return response;
    }
    d->routes[size_t(request.route)].run(request, response);
    return response;
}

}  // namespace platform::cloud
