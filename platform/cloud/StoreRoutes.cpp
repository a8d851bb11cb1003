#include "platform/cloud/StoreRoutes.h"

#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/ChangeFeed.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/Snapshots.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/StoreWire.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <map>
#include <unistd.h>
#include <mutex>

namespace platform::cloud {

namespace {

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

constexpr const char* refreshKind = "refresh";
constexpr int maxWritesPerBatch = 500;
constexpr int maxBatchIdBytes = 200;
// The batches already applied, kept per caller and batch id.
constexpr const char* batchesCollection = "write-batches-v1";

void reply(Response& res, int status, const QJsonObject& body) {
    res.status = status;
    res.setContent(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void replyError(Response& res, int status, const QString& error, const QString& reason = {}, int code = 0) {
    QJsonObject body{{"error", error}};
    if (!reason.isEmpty()) body.insert("reason", reason);
    if (code) body.insert("code", code);
    reply(res, status, body);
}

void replyStoreError(Response& res, const platform::Error& error) {
    int status = 500;
    switch (cloudErrorCodeFromRawValue(error.code).value_or(CloudErrorCode::internal)) {
    case CloudErrorCode::invalidArgument: status = 400; break;
    case CloudErrorCode::notFound: status = 404; break;
    case CloudErrorCode::failedPrecondition:
    case CloudErrorCode::alreadyExists: status = 409; break;
    default: break;
    }
    replyError(res, status, QStringLiteral("storeError"), error.localizedDescription(), error.code);
}

std::optional<QJsonObject> bodyObject(const Request& req) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QDateTime now() { return Clock::shared().currentDate(); }

}  // namespace

struct StoreRoutes::Impl {
    struct Project {
        QString id;
        std::shared_ptr<Store> store;
        std::shared_ptr<TokenSigner> signer;
        std::unique_ptr<ChangeFeed> feed;
        std::unique_ptr<AuthAccounts> accounts;
        // Object storages the project's callers write into.
        std::vector<std::shared_ptr<Storage>> storages;
        bool tenantStorage = false;  // objects under "<tenant>/..." only
    };
    std::map<QString, Project> projects;
    TenantsOf tenantsOf;
    std::atomic<size_t> streamCap{defaultStreamCapBytes};
    std::shared_ptr<StreamQuota> streamQuota;
    int queryPageDocuments = 500;

    // Failed sign-ins per client address.
    struct Failures {
        int count = 0;
        qint64 lastMs = 0;
        qint64 waitUntilMs = 0;
    };
    std::mutex failuresMutex;
    QHash<QString, Failures> failures;

    Project* project(const Request& req) {
        const auto found = projects.find(QString::fromStdString(req.matches.at(1)));
        return found == projects.end() ? nullptr : &found->second;
    }

    std::optional<TokenSigner::Claims> caller(const Request& req) {
        Project* p = project(req);
        if (!p || !p->signer) return std::nullopt;
        return p->signer->verify(QByteArray::fromStdString(req.header("Authorization")), QString::fromLatin1(TokenSigner::idKind), now());
    }

    // Whether the caller may read and write at path (a document's or a collection's).
    static bool mayAccess(const TokenSigner::Claims& claims, const QStringList& path, const QStringList& tenants) {
        const QString& top = path.first();
        if (top == QLatin1String("idempotency-v1") || top == QLatin1String(batchesCollection)) return false;
        if (top == QLatin1String(BackendService::usersCollection)) return path.size() >= 2 && path[1] == claims.uid;
        if (top == QLatin1String("tenants-v1")) return path.size() >= 2 && tenants.contains(path[1]);
        return true;
    }
    bool mayAccess(const TokenSigner::Claims& claims, const QStringList& path) {
        const bool tenantPath = path.first() == QLatin1String("tenants-v1");
        return mayAccess(claims, path, tenantPath ? tenantsOf(claims.uid, claims.email) : QStringList());
    }

    void readDocument(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const QStringList path = Snapshots::splitPath(QString::fromStdString(req.matches.at(2)));
        if (!Snapshots::isValidDocumentPath(path)) return replyError(res, 400, "badInput", "invalid document path");
        if (!mayAccess(*claims, path)) return replyError(res, 403, "accessDenied");
        const auto [result, at] = p->store->queue()->syncResult([&] { return std::pair{p->store->readDocument(path), p->feed->position()}; });
        if (result.error) return replyStoreError(res, *result.error);
        reply(res, 200, QJsonObject{{"document", result.document ? QJsonValue(StoreWire::encodeDocument(*result.document)) : QJsonValue()},
                                    {"at", at.toString()}});
    }

    void runQuery(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const auto body = bodyObject(req);
        const auto query = body ? StoreWire::decodeQuery(body->value("query").toObject()) : std::nullopt;
        if (!query || !Snapshots::isValidCollectionPath(query->collection)) return replyError(res, 400, "badInput", "invalid query");
        if (!mayAccess(*claims, query->collection)) return replyError(res, 403, "accessDenied");
        QueryData page = *query;
        const int wanted = page.limit;
        if (wanted <= 0 || wanted > queryPageDocuments) page.limit = queryPageDocuments;
        const auto [result, at] = p->store->queue()->syncResult([&] { return std::pair{p->store->runQuery(page), p->feed->position()}; });
        if (result.error) return replyStoreError(res, *result.error);
        // One page at most: the client asks for the next one after its last document.
        bool more = page.limit != wanted && result.documents.size() >= page.limit;
        std::string answer = R"({"documents":[)";
        for (qsizetype i = 0; i < result.documents.size(); ++i) {
            if (i > 0 && answer.size() > maxQueryPageBytes) {
                more = true;
                break;
            }
            if (i > 0) answer += ',';
            answer += QJsonDocument(StoreWire::encodeDocument(result.documents[i])).toJson(QJsonDocument::Compact).toStdString();
        }
        answer += R"(],"at":")" + at.toString().toStdString() + '"' + (more ? R"(,"more":true})" : "}");
        res.status = 200;
        res.setContent(std::move(answer), "application/json");
    }

    void write(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const auto body = bodyObject(req);
        const QJsonArray list = body ? body->value("writes").toArray() : QJsonArray();
        if (list.isEmpty() || list.size() > maxWritesPerBatch) return replyError(res, 400, "badInput", "no writes, or too many");
        QList<QPair<QStringList, DocumentWrite>> writes;
        for (const QJsonValue& v : list) {
            auto w = StoreWire::decodeWrite(v.toObject());
            if (!w || !Snapshots::isValidDocumentPath(w->first)) return replyError(res, 400, "badInput", "invalid write");
            if (!mayAccess(*claims, w->first)) return replyError(res, 403, "accessDenied");
            writes.append(std::move(*w));
        }
        const std::string batch = body->value("batch").toString().toStdString();
        if (batch.size() > size_t(maxBatchIdBytes)) return replyError(res, 400, "badInput", "batch id is too long");
        const auto error = p->store->queue()->syncResult([&] { return applyOnce(*p->store, claims->uid, QString::fromStdString(batch), writes); });
        if (error) return replyStoreError(res, *error);
        reply(res, 200, QJsonObject{});
    }

    // Applies a batch that carries an id once: a client that sends it again
    // (its answer was lost) is answered as the first time. On the store's queue.
    static std::optional<platform::Error> applyOnce(Store& store, const QString& uid, const QString& batch,
                                                    const QList<QPair<QStringList, DocumentWrite>>& writes) {
        if (batch.isEmpty()) return store.writeBatch(writes);
        const QStringList record{QString::fromLatin1(batchesCollection),
                                 QString::fromLatin1(QCryptographicHash::hash((uid + '\n' + batch).toUtf8(), QCryptographicHash::Sha256).toHex())};
        const qint64 nowMs = now().toMSecsSinceEpoch();
        if (const auto seen = store.readDocument(record); seen.document && seen.document->data.value("expiresAt").toLongLong() > nowMs) return std::nullopt;
        if (auto error = store.writeBatch(writes)) return error;
        DocumentWrite keep;
        keep.data = {{"expiresAt", nowMs + BackendService::idempotencyRecordAgeSeconds * 1000}};
        if (auto error = store.write(record, keep)) return error;
        // A few of the oldest expired records go with each new one.
        QueryData oldest;
        oldest.collection = {QString::fromLatin1(batchesCollection)};
        oldest.orders.append({FieldPath("expiresAt"), false});
        oldest.limit = 8;
        DocumentWrite remove;
        remove.kind = DocumentWrite::Kind::remove;
        for (const auto& r : store.runQuery(oldest).documents)
            if (r.data.value("expiresAt").toLongLong() <= nowMs) store.write({QString::fromLatin1(batchesCollection), r.id}, remove);
        return std::nullopt;
    }

    // Object storage ----------------------------------------------------------

    // The caller's storage and object path of the request, or the refusal.
    struct Place {
        std::shared_ptr<Storage> storage;
        QString path;
    };
    std::optional<Place> place(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const QString bucket = QString::fromStdString(req.matches.at(2));
        const auto found = std::find_if(p->storages.begin(), p->storages.end(), [&](const auto& s) { return s->bucket() == bucket; });
        if (found == p->storages.end()) return replyError(res, 404, "notFound", "no such bucket"), std::nullopt;
        const auto path = Storage::normalizedPath(QString::fromStdString(req.matches.at(3)));
        if (!path) return replyError(res, 400, "badInput", "not an object path"), std::nullopt;
        if (p->tenantStorage && !tenantsOf(claims->uid, claims->email).contains(path->section('/', 0, 0)))
            return replyError(res, 403, "accessDenied"), std::nullopt;
        return Place{*found, *path};
    }

    void putObject(const Request& req, Response& res) {
        const auto at = place(req, res);
        if (!at) return;
        StorageMetadata metadata;
        const QJsonObject given =
            QJsonDocument::fromJson(QByteArray::fromBase64(QByteArray::fromStdString(req.header(StoreRoutes::objectMetadataHeader)),
                                                           QByteArray::Base64UrlEncoding)).object();
        metadata.contentType = given.value("contentType").toString();
        const QJsonValue custom = given.value("customMetadata");
        for (const QJsonValue& pair : custom.toArray()) {
            const QJsonArray kv = pair.toArray();
            if (kv.size() != 2 || !kv[0].isString() || !kv[1].isString()) return replyError(res, 400, "badInput", "malformed metadata");
            metadata.customMetadata.append({kv[0].toString(), kv[1].toString()});
        }
        // The server wrote the body into the partial file named at admission.
        const QString partial = QString::fromStdString(req.bodyFile);
        if (partial.isEmpty()) return replyError(res, 500, "storageError", "the object's bytes were not kept");
        // None was written (an empty body, or one a caller of handle() kept in memory).
        if (!QFileInfo::exists(partial)) {
            const int fd = Storage::createPartialFile(partial);
            const bool written = fd >= 0 && ::write(fd, req.body.data(), req.body.size()) == ssize_t(req.body.size());
            if (fd >= 0) ::close(fd);
            if (!written) {
                QFile::remove(partial);
                return replyError(res, 500, "storageError", "cannot write the object");
            }
        }
        if (const auto error = at->storage->storeObject(at->path, partial, metadata))
            return replyError(res, 500, "storageError", error->localizedDescription());
        reply(res, 200, metadata.toJson());
    }

    void objectMetadata(const Request& req, Response& res) {
        const auto at = place(req, res);
        if (!at) return;
        const auto metadata = at->storage->readMetadata(at->path);
        if (!metadata) return replyError(res, 404, "notFound");
        reply(res, 200, metadata->toJson());
    }

    void changes(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        std::string after = req.header("Last-Event-ID");
        if (after.empty()) after = req.param("after");
        // The caller's tenants as the stream opens.
        const QStringList tenants = tenantsOf(claims->uid, claims->email);
        // Counted per project: a kiosk holds one stream in each.
        res.stream = p->feed->open(
            p->id + '/' + claims->uid, QString::fromStdString(after), [claims = *claims, tenants](const QStringList& path) { return mayAccess(claims, path, tenants); },
            streamCap);
        res.status = 200;
        res.contentType = "text/event-stream";
        res.setHeader("Cache-Control", "no-store");
    }

    // Sign-in ---------------------------------------------------------------

    // The wait left for the address, 0 when it may try.
    qint64 addressWaitMs(const QString& address, qint64 nowMs) {
        std::lock_guard lock(failuresMutex);
        const auto found = failures.constFind(address);
        if (found == failures.constEnd()) return 0;
        return std::max<qint64>(0, found->waitUntilMs - nowMs);
    }

    void noteResult(const QString& address, bool failed, qint64 nowMs) {
        std::lock_guard lock(failuresMutex);
        if (!failed) return;
        // Forget addresses whose last failure is older than the longest wait.
        if (failures.size() >= maxAddresses) {
            for (auto it = failures.begin(); it != failures.end();)
                it = nowMs - it->lastMs > maxAddressWaitMs ? failures.erase(it) : std::next(it);
            while (failures.size() >= maxAddresses) {
                auto oldest = std::min_element(failures.begin(), failures.end(), [](const Failures& a, const Failures& b) { return a.lastMs < b.lastMs; });
                failures.erase(oldest);
            }
        }
        Failures& f = failures[address];
        if (nowMs - f.lastMs > maxAddressWaitMs) f = Failures{};
        f.lastMs = nowMs;
        if (++f.count > freeFailuresPerAddress) {
            const int doublings = std::min(f.count - freeFailuresPerAddress - 1, 30);
            f.waitUntilMs = nowMs + std::min(maxAddressWaitMs, firstAddressWaitMs << doublings);
        }
    }

    QJsonObject session(Project& p, const QString& uid, const QString& email) {
        const QDateTime issued = now();
        const auto idToken = p.signer->sign({uid, email, QString::fromLatin1(TokenSigner::idKind), issued, issued.addSecs(TokenSigner::idTokenLifetimeSeconds)});
        const auto refresh = p.signer->sign({uid, email, QString::fromLatin1(refreshKind), issued, issued.addSecs(refreshTokenLifetimeSeconds)});
        return {{"uid", uid}, {"email", email}, {"idToken", QString::fromLatin1(idToken)}, {"refreshToken", QString::fromLatin1(refresh)},
                {"expiresIn", TokenSigner::idTokenLifetimeSeconds}};
    }

    void signIn(const Request& req, Response& res, bool create) {
        Project* p = project(req);
        if (!p || !p->signer) return replyError(res, 404, "notFound");
        const QString address = QString::fromStdString(req.peerAddress);
        const qint64 nowMs = now().toMSecsSinceEpoch();
        if (const qint64 wait = addressWaitMs(address, nowMs)) {
            res.setHeader("Retry-After", std::to_string((wait + 999) / 1000));
            return replyError(res, 429, "tooManyRequests", "too many unsuccessful sign-in attempts from this address");
        }
        const auto body = bodyObject(req);
        if (!body || !body->value("email").isString() || !body->value("password").isString()) return replyError(res, 400, "badInput");
        const QString email = body->value("email").toString(), password = body->value("password").toString();
        const auto result = create ? p->accounts->create(email, password, now()) : p->accounts->signIn(email, password, now());
        using Failure = AuthAccounts::Failure;
        noteResult(address, result.failure && *result.failure == Failure::wrongPassword, nowMs);
        if (result.account) return reply(res, 200, session(*p, result.account->uid, result.account->email));
        switch (*result.failure) {
        case Failure::tooManyAttempts: return replyError(res, 429, "tooManyRequests", "too many unsuccessful sign-in attempts for this account");
        case Failure::wrongPassword: return replyError(res, 403, "wrongPassword");
        case Failure::emailInUse: return replyError(res, 409, "emailInUse");
        case Failure::invalidEmail: return replyError(res, 400, "invalidEmail");
        case Failure::userNotFound: return replyError(res, 403, "wrongPassword");
        case Failure::storage: break;
        }
        replyError(res, 500, "internal");
    }

    void signInWithCustomToken(const Request& req, Response& res) {
        Project* p = project(req);
        if (!p || !p->signer) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        const auto claims = body ? p->signer->verify(body->value("token").toString().toLatin1(), QString::fromLatin1(TokenSigner::customKind), now())
                                 : std::nullopt;
        if (!claims) return replyError(res, 403, "invalidCustomToken");
        reply(res, 200, session(*p, claims->uid, claims->email));
    }

    void accountExists(const Request& req, Response& res) {
        Project* p = project(req);
        if (!p) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        if (!body || !body->value("email").isString()) return replyError(res, 400, "badInput");
        reply(res, 200, QJsonObject{{"exists", p->accounts->accountByEmail(body->value("email").toString()).has_value()}});
    }

    void refresh(const Request& req, Response& res) {
        Project* p = project(req);
        if (!p || !p->signer) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        const auto claims = body ? p->signer->verify(body->value("refreshToken").toString().toLatin1(), QString::fromLatin1(refreshKind), now())
                                 : std::nullopt;
        if (!claims) return replyError(res, 403, "invalidRefreshToken");
        const QJsonObject fresh = session(*p, claims->uid, claims->email);
        reply(res, 200, QJsonObject{{"idToken", fresh.value("idToken")}, {"expiresIn", fresh.value("expiresIn")}});
    }
};

StoreRoutes::StoreRoutes(BackendRoutes& routes, const BackendService::Options& options, TenantsOf tenantsOf)
    : d(std::make_unique<Impl>()) {
    d->tenantsOf = std::move(tenantsOf);
    d->streamQuota = std::make_shared<StreamQuota>(options.maxStreamsPerUser, options.maxStreams, options.changeStreamBudgetBytes);
    d->queryPageDocuments = std::max(1, options.queryPageDocuments);
    auto addProject = [&](const QString& id, const std::shared_ptr<Store>& store) {
        if (id.isEmpty() || !store) return;
        Impl::Project& p = d->projects[id];
        p.id = id;
        p.store = store;
        p.signer = TokenSigner::forProject(id);
        p.feed = std::make_unique<ChangeFeed>(store, d->streamQuota);
        p.accounts = std::make_unique<AuthAccounts>(id);
    };
    addProject(options.eventProjectID, options.store);
    addProject(options.galleryProjectID, options.galleryStore);
    if (auto found = d->projects.find(options.eventProjectID); found != d->projects.end()) found->second.storages = options.storages;
    if (auto found = d->projects.find(options.galleryProjectID); found != d->projects.end() && options.galleryStorage) {
        found->second.storages = {options.galleryStorage};
        found->second.tenantStorage = true;
    }

    Impl* impl = d.get();
    auto user = [impl](const Request& head) { return bool(impl->caller(head)); };
    auto anyone = [](const Request&) { return true; };
    constexpr size_t smallBody = 64 * 1024;
    const QString project = QStringLiteral("/([a-z0-9][a-z0-9-]{0,62})");
    routes.addRoute("GET", "/store-v1" + project + "/documents/(.+)", 0, user, [impl](const Request& q, Response& r) { impl->readDocument(q, r); });
    routes.addRoute("POST", "/store-v1" + project + "/query", smallBody, user, [impl](const Request& q, Response& r) { impl->runQuery(q, r); });
    routes.addRoute("POST", "/store-v1" + project + "/write", SIZE_MAX, user, [impl](const Request& q, Response& r) { impl->write(q, r); });
    routes.addRoute("GET", "/store-v1" + project + "/changes", 0, user, [impl](const Request& q, Response& r) { impl->changes(q, r); });
    const QString object = "/storage-v1" + project + "/b/([^/]+)/o/(.+)";
    // An object's bytes go to a partial file of its storage as they come.
    auto spooled = [impl](Request& head) {
        if (!impl->caller(head)) return false;
        Impl::Project* p = impl->project(head);
        for (const auto& s : p ? p->storages : std::vector<std::shared_ptr<Storage>>())
            if (s->bucket() == QString::fromStdString(head.matches.at(2))) head.bodyFile = s->newPartialFile().toStdString();
        return true;
    };
    routes.addRoute("POST", object, SIZE_MAX, spooled, [impl](const Request& q, Response& r) { impl->putObject(q, r); }, true);
    routes.addRoute("GET", object, 0, user, [impl](const Request& q, Response& r) { impl->objectMetadata(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/signIn", smallBody, anyone, [impl](const Request& q, Response& r) { impl->signIn(q, r, false); });
    routes.addRoute("POST", "/auth-v1" + project + "/signUp", smallBody, anyone, [impl](const Request& q, Response& r) { impl->signIn(q, r, true); });
    routes.addRoute("POST", "/auth-v1" + project + "/signInWithCustomToken", smallBody, anyone,
                    [impl](const Request& q, Response& r) { impl->signInWithCustomToken(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/token", smallBody, anyone, [impl](const Request& q, Response& r) { impl->refresh(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/accountExists", smallBody, anyone, [impl](const Request& q, Response& r) { impl->accountExists(q, r); });
}

StoreRoutes::~StoreRoutes() = default;

bool StoreRoutes::carriesPassword(const BackendRoutes::Request& head) { return head.path.rfind("/auth-v1/", 0) == 0; }

void StoreRoutes::setStreamCap(size_t bytes) { d->streamCap = bytes; }

size_t StoreRoutes::openStreams() const {
    size_t n = 0;
    for (const auto& [id, p] : d->projects) n += p.feed->openStreams();
    return n;
}

void StoreRoutes::endStreams() {
    for (const auto& [id, p] : d->projects) p.feed->endAll();
}

}  // namespace platform::cloud
