/*
 * Answers the HTTP requests for documents, queries, batched writes, change streams, stored objects
 * and sign-in, for at most two projects. The constructor fills one record per project and
 * registers the routes; each route has an admission check on the request head and a handler. The
 * document and object handlers look up the caller's rights and ask the access rules before
 * replying. What must agree, such as a document, its verdict and the feed position, is taken in
 * one block on the store's queue. Sign-in and sign-up share counters under one mutex, and the
 * feeds share one stream quota.
 */
#include "platform/cloud/StoreRoutes.h"

#include "platform/cloud/AccessRules.h"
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
#include <tuple>

namespace platform::cloud {

namespace {

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// session() signs with this kind and refresh() verifies against it, so both must use the same
// word.
constexpr const char* refreshKind = "refresh";
constexpr int maxWritesPerBatch = 500;
// Counted in UTF-8 bytes, not characters: 100 characters of two bytes each just fit, 101 do not.
constexpr int maxBatchIdBytes = 200;
// The batches already applied, kept per caller and batch id.
constexpr const char* batchesCollection = "write-batches-v1";

void reply(Response& res, int status, const QJsonObject& body) {
    res.status = status;
    res.setContent(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The reason and the code are left out of the body when empty or 0, so a client must treat both as
// optional.
void replyError(Response& res, int status, const QString& error, const QString& reason = {}, int code = 0) {
    QJsonObject body{{"error", error}};
    if (!reason.isEmpty()) body.insert("reason", reason);
    if (code) body.insert("code", code);
    reply(res, status, body);
}

// A code that is not in the enumeration counts as internal and gives 500. The raw code goes into
// the body as well, because one status can cover several codes: 409 stands for both
// failedPrecondition and alreadyExists.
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

// Text that does not parse, an empty body and valid JSON that is not an object (an array, say) all
// give nullopt, so handlers need a single test for bad input.
std::optional<QJsonObject> bodyObject(const Request& req) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QDateTime now() { return Clock::shared().currentDate(); }

std::optional<QVariantMap> dataOf(const DocumentSource::DocumentResult& result) {
    if (!result.document) return std::nullopt;
    return result.document->data;
}

// The store's documents as the rules read them; on the store's queue.
AccessRules::Reader readerOf(Store& store) {
    // The reader refers to the store and does not own it, so it must not outlive it. Callers make
    // a fresh one for each check.
    return [&store](const QStringList& path) { return dataOf(store.readDocument(path)); };
}

}  // namespace

// The constructor fills the projects and nothing changes the map afterwards, so handlers look
// projects up without a lock and may keep the pointer they get. What does change while requests
// are served is the stream cap, which is atomic, and the counters under failuresMutex.
struct StoreRoutes::Impl {
    struct Project {
        QString id;
        std::shared_ptr<Store> store;
        // Handlers test this for null before they sign or verify: without a signer a project
        // accepts no token and issues none.
        std::shared_ptr<TokenSigner> signer;
        // Declared after the store and so destroyed before it. The filters that changes() hands to
        // the feed hold a plain pointer to the store.
        std::unique_ptr<ChangeFeed> feed;
        std::unique_ptr<AuthAccounts> accounts;
        // Object storages the project's callers write into, and their rules.
        std::vector<std::shared_ptr<Storage>> storages;
        // Points at a rule list owned by AccessRules. The constructor switches it for the gallery
        // project when that one has a storage.
        const std::vector<AccessRules::Rule>* objectRules = &AccessRules::eventObjectRules();
    };
    std::map<QString, Project> projects;
    // The event project's store: the callers' rights, and the documents that
    // object rules name.
    std::shared_ptr<Store> eventStore;
    std::atomic<size_t> streamCap{defaultStreamCapBytes};
    // One quota object for the feeds of all projects, so its totals run across them; a user's
    // streams are counted under "<project>/<uid>", separately in each project.
    std::shared_ptr<StreamQuota> streamQuota;
    // The most documents one query answer holds. The constructor keeps it at 1 or more, because
    // runQuery() takes a limit of 0 or less as "no limit".
    int queryPageDocuments = 500;

    bool signUpOpen = true;

    // Failed sign-ins per client address, and per account ("<project>\n<address>").
    struct Failures {
        // count restarts after a long enough pause, see backOff(). waitUntilMs is an absolute
        // time, and 0 means no wait.
        int count = 0;
        qint64 lastMs = 0;
        qint64 waitUntilMs = 0;
    };
    // Guards one account against guesses spread over many addresses, which the count per address
    // would not notice. Once there are too many guessers the account itself gets a wait, and
    // trusted addresses are exempt from it.
    struct AccountGuard {
        QStringList guessers;  // client addresses with failures, the first few
        Failures excess;       // failures once there were too many guessers
        QStringList trusted;   // client addresses that signed in to it, the latest last
        qint64 lastMs = 0;
    };
    // Sign-ups left, per client address and in all.
    struct Allowance {
        // A fraction, because the allowance grows back continuously; one sign-up costs a whole 1.
        double left = 0;
        qint64 atMs = 0;
    };
    // Guards the four members below. Requests may be served at the same time, and a makeRoom() in
    // one would pull entries from under another.
    std::mutex failuresMutex;
    QHash<QString, Failures> failures;
    QHash<QString, AccountGuard> accountGuards;
    QHash<QString, Allowance> signUpsByAddress;
    // Empty until the first sign-up, which starts it full at that moment's time.
    std::optional<Allowance> signUpsOfAll;

    // Group 1 of every route's pattern is the project id. Gives nullptr for an id that was not set
    // up.
    Project* project(const Request& req) {
        const auto found = projects.find(QString::fromStdString(req.matches.at(1)));
        return found == projects.end() ? nullptr : &found->second;
    }

    // An unknown project and a token that does not verify both give nullopt, which the admission
    // checks turn into a refusal. Only the id kind is asked for here; refresh and custom tokens
    // have their own routes.
    std::optional<TokenSigner::Claims> caller(const Request& req) {
        Project* p = project(req);
        if (!p || !p->signer) return std::nullopt;
        return p->signer->verify(QByteArray::fromStdString(req.header("Authorization")), QString::fromLatin1(TokenSigner::idKind), now());
    }

    // The caller's rights, from the service's own records.
    AccessRules::Caller rightsOf(const TokenSigner::Claims& claims) const { return AccessRules::callerOf(eventStore, claims.uid); }

    void readDocument(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const QStringList path = Snapshots::splitPath(QString::fromStdString(req.matches.at(2)));
        if (!Snapshots::isValidDocumentPath(path)) return replyError(res, 400, "badInput", "invalid document path");
        const auto who = rightsOf(*claims);
        // The document, the feed position and the verdict come from one block on the queue on
        // which batches are applied too. No batch can fall between them, so a client that follows
        // the changes from "at" misses nothing after the document it got.
        const auto [result, at, allowed] = p->store->queue()->syncResult([&] {
            auto read = p->store->readDocument(path);
            const bool may = AccessRules::mayRead(AccessRules::documentRules(), who, AccessRules::Verb::read, path, readerOf(*p->store));
            return std::tuple{std::move(read), p->feed->position(), may};
        });
        // Comes before the store's error and the document, so a caller without the right gets the
        // same answer whether or not the document exists.
        if (!allowed) return replyError(res, 403, "accessDenied");
        if (result.error) return replyStoreError(res, *result.error);
        // A missing document is no error: the answer is 200 with "document" set to null.
        reply(res, 200, QJsonObject{{"document", result.document ? QJsonValue(StoreWire::encodeDocument(*result.document)) : QJsonValue()},
                                    {"at", at.toString()}});
    }

    void runQuery(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const auto body = bodyObject(req);
        const auto query = body ? StoreWire::decodeQuery(body->value("query").toObject()) : std::nullopt;
        if (!query || !Snapshots::isValidCollectionPath(query->collection)) return replyError(res, 400, "badInput", "invalid query");
        const auto who = rightsOf(*claims);
        // Judges the collection as a whole before the query runs; keepListed() then judges each
        // document found.
        if (!AccessRules::mayList(AccessRules::documentRules(), who, query->collection)) return replyError(res, 403, "accessDenied");
        QueryData page = *query;
        const int wanted = page.limit;
        // With pages of 500, a query without a limit or with a limit of 2000 runs with 500, while
        // one for 20 keeps its 20. The wanted limit is kept aside to tell later whether the page
        // was cut.
        if (wanted <= 0 || wanted > queryPageDocuments) page.limit = queryPageDocuments;
        auto [result, at, hidden, reached] = p->store->queue()->syncResult([&] {
            auto found = p->store->runQuery(page);
            // Counted before the rules drop any, since a page is full by what the store found.
            // With pages of 500, an unlimited query that finds 500 documents is answered with
            // "more", one that finds 499 is not.
            const auto count = found.documents.size();
            const bool dropped = keepListed(*p->store, who, query->collection, found.documents);
            return std::tuple{std::move(found), p->feed->position(), dropped, count};
        });
        if (result.error) return replyStoreError(res, *result.error);
        // One page at most: the client asks for the next one after its last document.
        bool more = page.limit != wanted && reached >= page.limit;
        // A page that lost documents to the rules would read as the last one,
        // or move the next page's cursor back.
        if (hidden && (wanted > 0 || more)) return replyError(res, 403, "accessDenied", "the query reaches documents the caller may not read");
        // Put together as text, document by document, so that its size is known as it grows and
        // the page can stop early.
        std::string answer = R"({"documents":[)";
        for (qsizetype i = 0; i < result.documents.size(); ++i) {
            // The first document goes in whatever its size, so each page moves the client's cursor
            // on. The size is tested before a document is added, so a page may pass the limit by
            // its last document.
            if (i > 0 && answer.size() > maxQueryPageBytes) {
                more = true;
                break;
            }
            if (i > 0) answer += ',';
            answer += QJsonDocument(StoreWire::encodeDocument(result.documents[i])).toJson(QJsonDocument::Compact).toStdString();
        }
        // "more" is written only when true; a client takes its absence as the end of the results.
        answer += R"(],"at":")" + at.toString().toStdString() + '"' + (more ? R"(,"more":true})" : "}");
        res.status = 200;
        res.setContent(std::move(answer), "application/json");
    }

    // Keeps the documents of the answer the caller may list; whether any went.
    // On the store's queue.
    static bool keepListed(Store& store, const AccessRules::Caller& who, const QStringList& collection, QList<StoredDocument>& documents) {
        // A missing document is kept as nullopt, so it too is read just once. For a page of 500
        // documents whose rule reads the same parent, that is one read instead of 500.
        QHash<QString, std::optional<QVariantMap>> subjects;  // documents the rules read, once each
        const auto before = documents.size();
        documents.removeIf([&](const StoredDocument& d) {
            const QStringList path = collection + QStringList{d.id};
            // The listed document itself is handed to the rules from the answer, without another
            // read; other documents the rules ask for come through the cache.
            return !AccessRules::mayRead(AccessRules::documentRules(), who, AccessRules::Verb::list, path, [&](const QStringList& subject) {
                if (subject == path) return std::optional(d.data);
                const QString key = subject.join('/');
                if (!subjects.contains(key)) subjects.insert(key, dataOf(store.readDocument(subject)));
                return subjects.value(key);
            });
        });
        return documents.size() != before;
    }

    // Everything about the form of the batch is checked before the store is touched, so a
    // malformed write anywhere in the list refuses the whole batch with nothing applied.
    void write(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        const auto body = bodyObject(req);
        const QJsonArray list = body ? body->value("writes").toArray() : QJsonArray();
        // An unreadable body gives an empty list and is refused here too. Past this line body
        // holds a value, on which the batch id below depends.
        if (list.isEmpty() || list.size() > maxWritesPerBatch) return replyError(res, 400, "badInput", "no writes, or too many");
        QList<QPair<QStringList, DocumentWrite>> writes;
        for (const QJsonValue& v : list) {
            auto w = StoreWire::decodeWrite(v.toObject());
            if (!w || !Snapshots::isValidDocumentPath(w->first)) return replyError(res, 400, "badInput", "invalid write");
            writes.append(std::move(*w));
        }
        // A missing id, or one that is not a string, becomes empty, which applyOnce() takes as a
        // batch without an id.
        const std::string batch = body->value("batch").toString().toStdString();
        if (batch.size() > size_t(maxBatchIdBytes)) return replyError(res, 400, "badInput", "batch id is too long");
        // Taken from the parsed list written out again, not from the bytes received. QJsonObject
        // keeps its keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} give one digest, and spacing
        // does not count. The order of the writes does.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(list).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256).toHex());
        const auto who = rightsOf(*claims);
        // The look for an earlier record, the rules and the writes run as one block on the queue.
        // The same batch sent twice at once is therefore applied by the first and recognised by
        // the second.
        const auto outcome =
            p->store->queue()->syncResult([&] { return applyOnce(*p->store, who, QString::fromStdString(batch), digest, writes); });
        // Tested before the status: an outcome with a store error carries no error text of its
        // own, and replyStoreError() picks the status from the error's code.
        if (outcome.storeError) return replyStoreError(res, *outcome.storeError);
        if (outcome.status != 200) return replyError(res, outcome.status, outcome.error, outcome.reason);
        reply(res, 200, QJsonObject{});
    }

    // As constructed it means success, so "return {}" in applyOnce() stands for 200.
    struct Outcome {
        int status = 200;
        QString error, reason;
        std::optional<platform::Error> storeError;
    };

    // Whether the caller may make every write of the batch, each judged on
    // the documents as the earlier ones leave them. On the store's queue.
    static bool mayWriteAll(Store& store, const AccessRules::Caller& who, const QList<QPair<QStringList, DocumentWrite>>& writes) {
        // The state the batch would leave, laid over the store, with nullopt for a document the
        // batch removed. If the first write creates a/1 and the rule for the second reads a/1, it
        // finds it here although nothing is stored yet.
        QHash<QString, std::optional<QVariantMap>> written;
        const AccessRules::Reader read = [&](const QStringList& path) {
            const auto found = written.constFind(path.join('/'));
            return found != written.cend() ? *found : dataOf(store.readDocument(path));
        };
        // One time for the whole batch, so its writes are judged as of the same moment.
        const QDateTime at = now();
        for (const auto& [path, write] : writes) {
            const auto before = read(path);
            const auto after = write.apply(before, at);
            // Lets applyOnce() go on to the store, so that the client is told the store's own
            // error and not a plain "accessDenied".
            if (after.error) return true;  // the store refuses the batch
            if (!AccessRules::mayWrite(AccessRules::documentRules(), who, path, before, after.document, read)) return false;
            written.insert(path.join('/'), after.document);
        }
        return true;
    }

    // Applies a batch that the caller may write; one that carries an id
    // once: a client that sends it again (its answer was lost) is answered as
    // the first time, the id with other writes is refused. On the store's queue.
    static Outcome applyOnce(Store& store, const AccessRules::Caller& who, const QString& batch, const QString& digest,
                             const QList<QPair<QStringList, DocumentWrite>>& writes) {
        // The hash turns an id of any characters into a plain hex name that fits one path piece.
        // The uid is part of it, so two callers who choose the same id do not meet in one record.
        const QStringList record{QString::fromLatin1(batchesCollection),
                                 QString::fromLatin1(QCryptographicHash::hash((who.uid + '\n' + batch).toUtf8(), QCryptographicHash::Sha256).toHex())};
        const qint64 nowMs = now().toMSecsSinceEpoch();
        if (!batch.isEmpty()) {
            // Looked up before the rules are asked: the first run has already changed the
            // documents, and judging the same writes against the new state could refuse what was
            // allowed. An expired record counts as none, and the batch is applied as new.
            if (const auto seen = store.readDocument(record); seen.document && seen.document->data.value("expiresAt").toLongLong() > nowMs) {
                // Records kept before the writes were named are taken as the same writes.
                const QString was = seen.document->data.value("writes").toString();
                if (!was.isEmpty() && was != digest) return {422, QStringLiteral("batchIdReused"), QStringLiteral("the batch id was used for other writes"), {}};
                return {};
            }
        }
        if (!mayWriteAll(store, who, writes)) return {403, QStringLiteral("accessDenied"), {}, {}};
        // Without an id no record is kept. Otherwise all of a caller's batches without an id would
        // share one record, and the second would be taken for a repeat of the first.
        if (batch.isEmpty()) {
            if (auto error = store.writeBatch(writes)) return {500, {}, {}, error};
            return {};
        }
        // The writes and their record together: a service killed between
        // them would apply the batch again when it is sent again.
        DocumentWrite keep;
        // The age is in seconds and the time in milliseconds: an age of 60 s at time 5000 gives
        // 65000.
        keep.data = {{"expiresAt", nowMs + BackendService::idempotencyRecordAgeSeconds * 1000}, {"writes", digest}};
        if (auto error = store.transaction([&]() -> std::optional<platform::Error> {
                for (const auto& [path, w] : writes)
                    if (auto e = store.write(path, w)) return e;
                // Reached only when every write went through; the first that fails ends the block
                // with its error and no record is written.
                return store.write(record, keep);
            }))
            return {500, {}, {}, error};
        // A few of the oldest expired records go with each new one.
        QueryData oldest;
        oldest.collection = {QString::fromLatin1(batchesCollection)};
        oldest.orders.append({FieldPath("expiresAt"), false});
        // A batch with an id adds one record and clears up to eight, so a backlog of expired ones
        // shrinks while the work per batch stays bounded.
        oldest.limit = 8;
        DocumentWrite remove;
        remove.kind = DocumentWrite::Kind::remove;
        // The oldest records may still be valid, so each one's time is tested. A removal that
        // fails does not change the answer, because the batch itself is applied by now.
        for (const auto& r : store.runQuery(oldest).documents)
            if (r.data.value("expiresAt").toLongLong() <= nowMs) store.write({QString::fromLatin1(batchesCollection), r.id}, remove);
        return {};
    }

    // Object storage ----------------------------------------------------------

    // The caller's storage and object path of the request, or the refusal.
    struct Place {
        std::shared_ptr<Storage> storage;
        QString path;
    };
    // On nullopt the refusal is already in the response and the caller just returns. Bucket and
    // path are checked before the rules, so 404 and 400 come ahead of 403.
    std::optional<Place> place(const Request& req, Response& res, AccessRules::Verb verb) {
        Project* p = project(req);
        const auto claims = caller(req);
        const QString bucket = QString::fromStdString(req.matches.at(2));
        const auto found = std::find_if(p->storages.begin(), p->storages.end(), [&](const auto& s) { return s->bucket() == bucket; });
        if (found == p->storages.end()) return replyError(res, 404, "notFound", "no such bucket"), std::nullopt;
        // The rules and the storage both work with this normalized form, so the path that was
        // judged is the one that is read or written.
        const auto path = Storage::normalizedPath(QString::fromStdString(req.matches.at(3)));
        if (!path) return replyError(res, 400, "badInput", "not an object path"), std::nullopt;
        const auto who = rightsOf(*claims);
        const QStringList pieces = path->split('/');
        // Runs on the event store's queue whichever project is asked, since the object rules read
        // their documents there. mayRead() serves for writing too: the verb tells the two apart.
        const bool allowed = eventStore->queue()->syncResult([&] {
            return AccessRules::mayRead(*p->objectRules, who, verb, pieces, readerOf(*eventStore));
        });
        if (!allowed) return replyError(res, 403, "accessDenied"), std::nullopt;
        return Place{*found, *path};
    }

    void putObject(const Request& req, Response& res) {
        const auto at = place(req, res, AccessRules::Verb::write);
        if (!at) return;
        StorageMetadata metadata;
        // A header that is missing or does not decode to a JSON object leaves an empty one, and
        // the object is stored without a content type or custom metadata.
        const QJsonObject given =
            QJsonDocument::fromJson(QByteArray::fromBase64(QByteArray::fromStdString(req.header(StoreRoutes::objectMetadataHeader)),
                                                           QByteArray::Base64UrlEncoding)).object();
        metadata.contentType = given.value("contentType").toString();
        const QJsonValue custom = given.value("customMetadata");
        // Custom metadata comes as a list of pairs, such as [["a","1"],["b","2"]], which keeps the
        // order sent. A value that is not a list counts as none.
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
            // The global ::write, because write alone would name the handler above. Fewer bytes
            // than the body count as a failure; an empty body writes 0 of 0 and passes.
            const bool written = fd >= 0 && ::write(fd, req.body.data(), req.body.size()) == ssize_t(req.body.size());
            if (fd >= 0) ::close(fd);
            if (!written) {
                // Keeps a half-written file from staying behind in the storage.
                QFile::remove(partial);
                return replyError(res, 500, "storageError", "cannot write the object");
            }
        }
        if (const auto error = at->storage->storeObject(at->path, partial, metadata))
            return replyError(res, 500, "storageError", error->localizedDescription());
        reply(res, 200, metadata.toJson());
    }

    // Answers with the object's metadata only; its bytes are not sent on this route.
    void objectMetadata(const Request& req, Response& res) {
        const auto at = place(req, res, AccessRules::Verb::read);
        if (!at) return;
        const auto metadata = at->storage->readMetadata(at->path);
        if (!metadata) return replyError(res, 404, "notFound");
        reply(res, 200, metadata->toJson());
    }

    void changes(const Request& req, Response& res) {
        Project* p = project(req);
        const auto claims = caller(req);
        // An event stream client sends this header by itself when it reconnects, with the last
        // event it got. It goes before "after", which is still the value from the first request's
        // address.
        std::string after = req.header("Last-Event-ID");
        if (after.empty()) after = req.param("after");
        // The caller's rights as the stream opens; the changes are judged on the
        // store's queue, where the feed tells of them. Counted per project: a
        // kiosk holds one stream in each.
        res.stream = p->feed->open(
            p->id + '/' + claims->uid, QString::fromStdString(after),
            [who = rightsOf(*claims), store = p->store.get()](const QStringList& path) {
                // Asked for each changed path, with the documents read at that moment; the
                // caller's rights are the copy taken when the stream was opened.
                return AccessRules::mayHearOf(AccessRules::documentRules(), who, path, readerOf(*store));
            },
            streamCap);
        res.status = 200;
        res.contentType = "text/event-stream";
        res.setHeader("Cache-Control", "no-store");
    }

    // Sign-in ---------------------------------------------------------------

    // Makes room for one more entry: the entries idle longer than idleMs
    // go, then the longest idle. Under failuresMutex.
    template <class T, class LastMs>
    static void makeRoom(QHash<QString, T>& entries, qint64 nowMs, qint64 idleMs, LastMs lastMs) {
        // Below the cap nothing is scanned. At the cap the loop goes on until one place is free,
        // so the insert that follows keeps the table within maxAddresses.
        if (entries.size() < maxAddresses) return;
        entries.removeIf([&](const auto& entry) { return nowMs - lastMs(entry.value()) > idleMs; });
        while (entries.size() >= maxAddresses)
            entries.erase(std::min_element(entries.begin(), entries.end(), [&](const T& a, const T& b) { return lastMs(a) < lastMs(b); }));
    }

    // One more failure: past `free` of them, a wait doubling up to the longest.
    static void backOff(Failures& f, int free, qint64 nowMs) {
        // No wait is longer than maxAddressWaitMs, so by the time the count is forgotten the wait
        // from the last failure is over as well.
        if (nowMs - f.lastMs > maxAddressWaitMs) f = Failures{};
        f.lastMs = nowMs;
        if (++f.count > free) {
            // With 5 free failures and a first wait of 1000 ms, the 6th failure gives 1 s, the 7th
            // 2 s and the 8th 4 s. The bound of 30 keeps the shift within range however high the
            // count goes.
            const int doublings = std::min(f.count - free - 1, 30);
            f.waitUntilMs = nowMs + std::min(maxAddressWaitMs, firstAddressWaitMs << doublings);
        }
    }

    // The wait left for a sign-in from the address to the account, 0 when
    // it may try; accountWait tells whether the account's own wait is it.
    qint64 signInWaitMs(const QString& address, const QString& account, qint64 nowMs, bool* accountWait) {
        std::lock_guard lock(failuresMutex);
        *accountWait = false;
        // The address's own wait comes first and holds for trusted addresses too. Lookups use
        // constFind, so asking leaves no new entries.
        if (const auto found = failures.constFind(address); found != failures.constEnd() && found->waitUntilMs > nowMs)
            return found->waitUntilMs - nowMs;
        const auto guard = accountGuards.constFind(account);
        // An address that has signed in to the account before passes, so guesses from elsewhere do
        // not lock out its owner.
        if (guard == accountGuards.constEnd() || guard->excess.waitUntilMs <= nowMs || guard->trusted.contains(address)) return 0;
        *accountWait = true;
        return guard->excess.waitUntilMs - nowMs;
    }

    void noteSignIn(const QString& address, const QString& account, bool succeeded, qint64 nowMs) {
        std::lock_guard lock(failuresMutex);
        // Must come before the reference below is taken, because removing entries from the hash
        // could leave it dangling. The later makeRoom() works on another table and does not
        // disturb it.
        makeRoom(accountGuards, nowMs, maxAddressWaitMs, [](const AccountGuard& g) { return g.lastMs; });
        AccountGuard& guard = accountGuards[account];
        if (succeeded) {
            // Removing and appending moves the address to the end, so the first entry is the one
            // whose last sign-in is oldest. That one goes when a 17th address would join.
            guard.trusted.removeAll(address);
            if (guard.trusted.size() >= 16) guard.trusted.removeFirst();
            guard.trusted.append(address);
            // Times are taken before the lock, so a request with a later time may have been here
            // first; the time must not go back.
            guard.lastMs = std::max(guard.lastMs, nowMs);
            // Earlier failures stay counted: a successful sign-in clears neither the address's
            // count nor the account's wait.
            return;
        }
        if (nowMs - guard.lastMs > maxAddressWaitMs) guard.guessers.clear();
        guard.lastMs = nowMs;
        // The list stops one past the free number, which is enough to know that it was passed.
        // With 3 free guessers, the 4th address is still added and later ones are not.
        if (!guard.guessers.contains(address) && guard.guessers.size() <= freeGuessersPerAccount) guard.guessers.append(address);
        // Passes 0 free failures: once there are too many guessers, the very next failure from any
        // address starts the account's wait, and each further one doubles it.
        if (guard.guessers.size() > freeGuessersPerAccount) backOff(guard.excess, 0, nowMs);
        makeRoom(failures, nowMs, maxAddressWaitMs, [](const Failures& f) { return f.lastMs; });
        backOff(failures[address], freeFailuresPerAddress, nowMs);
    }

    // The wait before the address may sign up, 0 when it may (and the sign-up is counted).
    qint64 signUpWaitMs(const QString& address, qint64 nowMs) {
        std::lock_guard lock(failuresMutex);
        auto refill = [&](Allowance& a, int most) {
            // Grows back evenly over the window and never above the full amount. With 10 sign-ups
            // per hour, 360000 ms bring back 1.
            a.left = std::min<double>(most, a.left + double(nowMs - a.atMs) * most / signUpWindowMs);
            a.atMs = nowMs;
            // The time until a whole sign-up is back. With 0.25 left of 10 per hour, 0.75 *
            // 3600000 / 10 gives 270000 ms; the extra 1 makes up for the fraction the conversion
            // cuts off.
            return a.left >= 1 ? 0 : qint64((1 - a.left) * signUpWindowMs / most) + 1;
        };
        if (!signUpsOfAll) signUpsOfAll = Allowance{double(signUpsInAll), nowMs};
        makeRoom(signUpsByAddress, nowMs, signUpWindowMs, [](const Allowance& a) { return a.atMs; });
        if (!signUpsByAddress.contains(address)) signUpsByAddress.insert(address, Allowance{double(signUpsPerAddress), nowMs});
        Allowance& own = signUpsByAddress[address];
        // Both allowances are refilled and both must hold a sign-up; the longer wait is told.
        // Nothing is taken until both agree, so a refused sign-up costs neither of them.
        if (const qint64 wait = std::max(refill(own, signUpsPerAddress), refill(*signUpsOfAll, signUpsInAll))) return wait;
        own.left -= 1;
        signUpsOfAll->left -= 1;
        return 0;
    }

    // Both tokens carry the same uid, address and time of issue, and differ in kind and lifetime.
    // "expiresIn" is the id token's life in seconds, not the refresh token's.
    QJsonObject session(Project& p, const QString& uid, const QString& email) {
        const QDateTime issued = now();
        const auto idToken = p.signer->sign({uid, email, QString::fromLatin1(TokenSigner::idKind), issued, issued.addSecs(TokenSigner::idTokenLifetimeSeconds)});
        const auto refresh = p.signer->sign({uid, email, QString::fromLatin1(refreshKind), issued, issued.addSecs(refreshTokenLifetimeSeconds)});
        return {{"uid", uid}, {"email", email}, {"idToken", QString::fromLatin1(idToken)}, {"refreshToken", QString::fromLatin1(refresh)},
                {"expiresIn", TokenSigner::idTokenLifetimeSeconds}};
    }

    static void replyTooMany(Response& res, qint64 waitMs, const QString& reason) {
        // Whole seconds, rounded up so that a client that obeys does not come back too early: 1000
        // ms gives 1, 1001 ms gives 2.
        res.setHeader("Retry-After", std::to_string((waitMs + 999) / 1000));
        replyError(res, 429, "tooManyRequests", reason);
    }

    // The project's accounts when they can be used; else the refusal is answered.
    AuthAccounts* accountsOf(const Request& req, Response& res) {
        Project* p = project(req);
        // Without a signer no session could be issued, so such a project is answered like an
        // unknown one.
        if (!p || !p->signer) return replyError(res, 404, "notFound"), nullptr;
        if (const auto why = p->accounts->unavailableReason()) return replyError(res, 503, "accountsUnavailable", *why), nullptr;
        return p->accounts.get();
    }

    // The request's address and password; none (and the refusal answered) when missing.
    static std::optional<std::pair<QString, QString>> credentials(const Request& req, Response& res) {
        const auto body = bodyObject(req);
        // Checks only that both are strings. Empty ones pass and are left to the account checks.
        if (!body || !body->value("email").isString() || !body->value("password").isString()) return replyError(res, 400, "badInput"), std::nullopt;
        return std::pair{body->value("email").toString(), body->value("password").toString()};
    }

    static void replyFailure(Response& res, AuthAccounts::Failure failure) {
        using Failure = AuthAccounts::Failure;
        switch (failure) {
        case Failure::tooManyAttempts: return replyError(res, 429, "tooManyRequests", "too many unsuccessful sign-in attempts for this account");
        // A wrong password and an unknown address are answered alike, so the reply does not tell
        // which addresses have accounts.
        case Failure::wrongPassword:
        case Failure::userNotFound: return replyError(res, 403, "wrongPassword");
        case Failure::emailInUse: return replyError(res, 409, "emailInUse");
        case Failure::invalidEmail:
            return replyError(res, 400, "invalidEmail", QStringLiteral("an address has the form name@domain and at most %1 bytes").arg(AuthAccounts::maxEmailBytes));
        case Failure::invalidPassword:
            return replyError(res, 400, "invalidPassword",
                              QStringLiteral("a password has %1 to %2 bytes").arg(AuthAccounts::minPasswordBytes).arg(AuthAccounts::maxPasswordBytes));
        // Leaves the switch for the 503 below. There is no default case, so a compiler with the
        // usual warnings points at a failure added later and not handled.
        case Failure::storage: break;
        }
        replyError(res, 503, "accountsUnavailable", "the accounts cannot be read or written");
    }

    void signIn(const Request& req, Response& res) {
        AuthAccounts* accounts = accountsOf(req, res);
        if (!accounts) return;
        const auto given = credentials(req, res);
        if (!given) return;
        const QString address = QString::fromStdString(req.peerAddress);
        const QString account = QString::fromStdString(req.matches.at(1)) + '\n' + given->first.trimmed().toLower();
        const qint64 nowMs = now().toMSecsSinceEpoch();
        bool accountWait = false;
        // Comes before the password is looked at, so an attempt during a wait learns nothing about
        // the password, even if it is right.
        if (const qint64 wait = signInWaitMs(address, account, nowMs, &accountWait))
            return replyTooMany(res, wait, accountWait ? QStringLiteral("too many unsuccessful sign-in attempts for this account from several addresses")
                                                       : QStringLiteral("too many unsuccessful sign-in attempts from this address"));
        const auto result = accounts->checkPassword(given->first, given->second);
        // Only a success or a wrong password is counted. Other failures, such as accounts that
        // cannot be read, say nothing about guessing and must not bring a wait on the address.
        if (result.account || result.failure == AuthAccounts::Failure::wrongPassword) noteSignIn(address, account, bool(result.account), nowMs);
        if (!result.account) return replyFailure(res, *result.failure);
        reply(res, 200, session(*project(req), result.account->uid, result.account->email));
    }

    // Answered alike whether or not the address is taken, so that nobody
    // learns which addresses have accounts.
    void signUp(const Request& req, Response& res) {
        if (!signUpOpen) return replyError(res, 403, "signUpOff", "this service takes no new accounts: its operator makes them");
        AuthAccounts* accounts = accountsOf(req, res);
        if (!accounts) return;
        const auto given = credentials(req, res);
        if (!given) return;
        // Done before the allowance is touched, so a mistyped address or a short password does not
        // use up a sign-up.
        if (const auto invalid = AuthAccounts::checkNewAccount(given->first, given->second)) return replyFailure(res, *invalid);
        if (const qint64 wait = signUpWaitMs(QString::fromStdString(req.peerAddress), now().toMSecsSinceEpoch()))
            return replyTooMany(res, wait, QStringLiteral("too many sign-ups; try again later"));
        const auto result = accounts->createIfFree(given->first, given->second, now());
        // An address already in use goes on to the same answer as a new account.
        if (result.failure && *result.failure != AuthAccounts::Failure::emailInUse) return replyFailure(res, *result.failure);
        // No session is returned, since that would tell a new account from a taken address; the
        // client signs in as a separate step.
        reply(res, 200, QJsonObject{{"accepted", true}});
    }

    void signInWithCustomToken(const Request& req, Response& res) {
        Project* p = project(req);
        if (!p || !p->signer) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        // The accounts are not consulted: uid and address come from the signed token itself. An
        // unreadable body ends in the same refusal as a bad token.
        const auto claims = body ? p->signer->verify(body->value("token").toString().toLatin1(), QString::fromLatin1(TokenSigner::customKind), now())
                                 : std::nullopt;
        if (!claims) return replyError(res, 403, "invalidCustomToken");
        reply(res, 200, session(*p, claims->uid, claims->email));
    }

    // The same answer for every address: the service does not say which have accounts.
    void accountExists(const Request& req, Response& res) {
        if (!project(req)) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        if (!body || !body->value("email").isString()) return replyError(res, 400, "badInput");
        // Null says neither yes nor no, while the field stays present for clients that look for
        // it.
        reply(res, 200, QJsonObject{{"exists", QJsonValue::Null}});
    }

    void refresh(const Request& req, Response& res) {
        Project* p = project(req);
        if (!p || !p->signer) return replyError(res, 404, "notFound");
        const auto body = bodyObject(req);
        const auto claims = body ? p->signer->verify(body->value("refreshToken").toString().toLatin1(), QString::fromLatin1(refreshKind), now())
                                 : std::nullopt;
        if (!claims) return replyError(res, 403, "invalidRefreshToken");
        // session() signs both tokens, but only the id token is handed out. The client keeps its
        // refresh token, whose lifetime therefore still counts from the sign-in.
        const QJsonObject fresh = session(*p, claims->uid, claims->email);
        reply(res, 200, QJsonObject{{"idToken", fresh.value("idToken")}, {"expiresIn", fresh.value("expiresIn")}});
    }
};

StoreRoutes::StoreRoutes(BackendRoutes& routes, const BackendService::Options& options) : d(std::make_unique<Impl>()) {
    d->eventStore = options.store;
    d->signUpOpen = options.signUpOpen;
    // Must exist before addProject runs, because each feed takes its share of this pointer when it
    // is made.
    d->streamQuota = std::make_shared<StreamQuota>(options.maxStreamsPerUser, options.maxStreams, options.changeStreamBudgetBytes);
    d->queryPageDocuments = std::max(1, options.queryPageDocuments);
    auto addProject = [&](const QString& id, const std::shared_ptr<Store>& store) {
        // A project without an id or a store is left out of the map, so requests for it are
        // answered as for an unknown project.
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
    // Uses find and not [], which would create an empty project without store or feed when
    // addProject left it out.
    if (auto found = d->projects.find(options.eventProjectID); found != d->projects.end()) found->second.storages = options.storages;
    if (auto found = d->projects.find(options.galleryProjectID); found != d->projects.end() && options.galleryStorage) {
        found->second.storages = {options.galleryStorage};
        found->second.objectRules = &AccessRules::galleryObjectRules();
    }

    // The handlers keep this plain pointer, so the routes must not be called once this object is
    // gone.
    Impl* impl = d.get();
    auto user = [impl](const Request& head) { return bool(impl->caller(head)); };
    // For the sign-in routes, whose callers have no id token yet; those handlers check what they
    // are given themselves.
    auto anyone = [](const Request&) { return true; };
    constexpr size_t smallBody = 64 * 1024;
    // Group 1 of each pattern: a lower-case letter or digit, then up to 62 more or dashes. "a-1"
    // fits, "-a" does not.
    const QString project = QStringLiteral("/([a-z0-9][a-z0-9-]{0,62})");
    routes.addRoute("GET", "/store-v1" + project + "/documents/(.+)", 0, user, [impl](const Request& q, Response& r) { impl->readDocument(q, r); });
    routes.addRoute("POST", "/store-v1" + project + "/query", smallBody, user, [impl](const Request& q, Response& r) { impl->runQuery(q, r); });
    routes.addRoute("POST", "/store-v1" + project + "/write", SIZE_MAX, user, [impl](const Request& q, Response& r) { impl->write(q, r); });
    routes.addRoute("GET", "/store-v1" + project + "/changes", 0, user, [impl](const Request& q, Response& r) { impl->changes(q, r); });
    // Group 2 is the bucket, without slashes; group 3 is the rest, so an object's path may have
    // several pieces.
    const QString object = "/storage-v1" + project + "/b/([^/]+)/o/(.+)";
    // An object's bytes go to a partial file of its storage as they come.
    auto spooled = [impl](Request& head) {
        // The caller is checked first, so no partial file is named for a request that is refused
        // here.
        if (!impl->caller(head)) return false;
        Impl::Project* p = impl->project(head);
        for (const auto& s : p ? p->storages : std::vector<std::shared_ptr<Storage>>())
            if (s->bucket() == QString::fromStdString(head.matches.at(2))) head.bodyFile = s->newPartialFile().toStdString();
        // A bucket that matches no storage is still admitted, with no file named; place() then
        // answers it with 404.
        return true;
    };
    routes.addRoute("POST", object, SIZE_MAX, spooled, [impl](const Request& q, Response& r) { impl->putObject(q, r); }, true);
    routes.addRoute("GET", object, 0, user, [impl](const Request& q, Response& r) { impl->objectMetadata(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/signIn", smallBody, anyone, [impl](const Request& q, Response& r) { impl->signIn(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/signUp", smallBody, anyone, [impl](const Request& q, Response& r) { impl->signUp(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/signInWithCustomToken", smallBody, anyone,
                    [impl](const Request& q, Response& r) { impl->signInWithCustomToken(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/token", smallBody, anyone, [impl](const Request& q, Response& r) { impl->refresh(q, r); });
    routes.addRoute("POST", "/auth-v1" + project + "/accountExists", smallBody, anyone, [impl](const Request& q, Response& r) { impl->accountExists(q, r); });
}

StoreRoutes::~StoreRoutes() = default;

// True for each path under /auth-v1/, also those whose body holds a token or just an address.
// Searching back from position 0 tests the start of the path alone.
bool StoreRoutes::carriesPassword(const BackendRoutes::Request& head) { return head.path.rfind("/auth-v1/", 0) == 0; }

void StoreRoutes::setStreamCap(size_t bytes) { d->streamCap = bytes; }

size_t StoreRoutes::openStreams() const {
    size_t n = 0;
    // The feeds are asked one after another, so while streams open and close the sum is not the
    // count of a single moment.
    for (const auto& [id, p] : d->projects) n += p.feed->openStreams();
    return n;
}

void StoreRoutes::endStreams() {
    for (const auto& [id, p] : d->projects) p.feed->endAll();
}

}  // namespace platform::cloud
