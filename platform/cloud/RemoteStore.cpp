/*
 * Serves documents from a remote service and keeps a local copy to answer from while it is
 * unreachable. A write is stored in the copy together with a record of its batch, then sent in
 * order; a read goes to the service only once no batch is pending. One thread reads the change
 * stream and passes its events to queue_, which updates the listeners. queue_ may wait for the
 * copy's queue, but the copy's queue only posts to queue_ and does not wait, as the two would
 * otherwise block each other.
 */
#include "platform/cloud/RemoteStore.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/ValueCodec.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace platform::cloud {

// What one listener follows and was last told. A set query makes it a query listener, using
// onQuery and last; otherwise it uses onDocument and lastDocument.
struct RemoteStore::Listener {
    QStringList path;  // the document, or the query's collection
    std::shared_ptr<const QueryData> query;
    DocumentListener onDocument;
    QueryListener onQuery;
    bool hasState = false;  // false until a read of the service succeeded
    bool fromCache = false;  // what it was told last came from the local copy
    std::optional<StoredDocument> lastDocument;
    // The base for the next diff, so its documents must keep the versions given by stamp.
    QList<StoredDocument> last;
    // Where in the change sequence its last read from the service stood; events up to there are
    // already part of its state.
    StoreWire::Position at;
};

namespace {

// A stream's event may not grow past this before its blank line.
constexpr qsizetype maxEventBytes = 32 * 1024 * 1024;

// Each segment is encoded on its own, so a slash inside an id does not split it: a and b/c become
// /a/b%2Fc.
std::string encodedPath(const QStringList& segments) {
    QByteArray out;
    for (const QString& s : segments) out += '/' + QUrl::toPercentEncoding(s);
    return out.toStdString();
}

// Picks the most exact source there is: the transport's error, then the code in the body, then the
// HTTP status. A 503 without a usable body becomes unavailable with the reason "status 503".
// Statuses not listed also become unavailable, which makes callers retry or use the copy.
platform::Error replyError(const ServiceClient::Reply& reply) {
    if (reply.error) return *reply.error;
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    const QString reason = body.value("reason").toString(body.value("error").toString(QStringLiteral("status %1").arg(reply.status)));
    if (const auto code = cloudErrorCodeFromRawValue(body.value("code").toInt())) return makeCloudError(*code, reason);
    switch (reply.status) {
    case 400:
    case 413:
    case 422: return makeCloudError(CloudErrorCode::invalidArgument, reason);
    case 401:
    case 403: return makeCloudError(CloudErrorCode::permissionDenied, reason);
    case 404: return makeCloudError(CloudErrorCode::notFound, reason);
    case 409: return makeCloudError(CloudErrorCode::failedPrecondition, reason);
    default: return makeCloudError(CloudErrorCode::unavailable, reason);
    }
}

// The dividing line of this class: a transient error keeps writes pending and sends reads to the
// copy, while any other error is the service's final answer.
bool transient(const platform::Error& error) { return error.code == rawValue(CloudErrorCode::unavailable); }

// Compares the encoded data only; versions play no part.
bool sameData(const StoredDocument& a, const StoredDocument& b) { return ValueCodec::encode(a.data) == ValueCodec::encode(b.data); }

// The local copy's collection of kept batches, in the order they were kept.
const QString keptCollection = QStringLiteral("__kept_writes__");

QStringList recordPath(const QString& record) { return {keptCollection, record}; }

SnapshotMetadata fromCache() { return {false, true}; }

// The last state each open store posted.
std::mutex statesMutex;
// Shared by all stores of the process; hold statesMutex while using the result.
QHash<const RemoteStore*, RemoteStore::ServiceState>& states() {
    static QHash<const RemoteStore*, RemoteStore::ServiceState> all;
    return all;
}

platform::Error notInCache(const QStringList& path) {
    return makeCloudError(CloudErrorCode::unavailable,
                          QStringLiteral("the service is unreachable and '%1' is not in the local copy").arg(path.join('/')));
}

}  // namespace

// Decides what one event means for a stream last seen at `last`. With last at 7 in the same epoch,
// event 7 is skipped, event 8 whose prev is 7 is applied, and event 9 whose prev is 8 forces a
// resync because 8 was missed. A reset, a first event, a new epoch or an absent prev also leads to
// a resync.
RemoteStore::Step RemoteStore::nextStep(const std::optional<StoreWire::Position>& last, bool reset, const StoreWire::Position& id,
                                        const std::optional<StoreWire::Position>& prev) {
    if (reset || !last || id.epoch != last->epoch) return Step::resync;
    if (id.seq <= last->seq) return Step::skip;
    return prev && *prev == *last ? Step::apply : Step::resync;
}

std::shared_ptr<RemoteStore> RemoteStore::open(Options options, QString cacheFile) {
    std::shared_ptr<RemoteStore> store(new RemoteStore(std::move(options), std::move(cacheFile)));
    // Before anything is kept in this run.
    store->cache_->queue()->sync([&] { store->loadKept(); });
    // Sends what an earlier run left without waiting for a read. The weak pointer keeps this task
    // from prolonging the store's life.
    store->queue_->async([weak = store->weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->pending_.empty()) return;
        self->postState();
        self->flush();
    });
    return store;
}

RemoteStore::RemoteStore(Options options, QString cacheFile)
    : options_(std::move(options)), cacheFile_(std::move(cacheFile)),
      queue_(platform::DispatchQueue::serial(QStringLiteral("platform.cloud.remote"))) {
    client_ = std::make_unique<ServiceClient>(ServiceClient::Options{options_.address, options_.pinFile, options_.timeoutSeconds});
    // The stream has a client of its own, so the destructor can stop it without touching the one
    // used for requests.
    streamClient_ = std::make_unique<ServiceClient>(ServiceClient::Options{options_.address, options_.pinFile, options_.timeoutSeconds});
    if (cacheFile_.isEmpty()) {
        // Without a file given, the copy lives in a temporary folder of its own, which the
        // destructor deletes.
        ownsCacheFile_ = true;
        cacheFile_ = QDir(QDir::tempPath()).filePath(QStringLiteral("tolva-remote-%1/copy.sqlite").arg(QUuid::createUuid().toString(QUuid::Id128)));
    }
    cache_ = Store::open(cacheFile_);
}

RemoteStore::~RemoteStore() {
    {
        std::lock_guard lock(streamMutex_);
        // Set before the stream is stopped, so that the thread ends instead of connecting again.
        // The thread uses a plain `this`, so it must be joined before any member goes away.
        stopping_ = true;
    }
    streamWait_.notify_all();
    streamClient_->stop();
    if (streamThread_.joinable()) streamThread_.join();
    if (flushTimer_) platform::Clock::shared().cancel(*flushTimer_);
    {
        std::lock_guard lock(statesMutex);
        // A closed store would otherwise go on counting in serviceState().
        states().remove(this);
    }
    if (ownsCacheFile_) {
        // The store goes with the last holder of it: wait for its queue.
        cache_->queue()->sync([] {});
        cache_.reset();
        QDir(QFileInfo(cacheFile_).absolutePath()).removeRecursively();
    }
}

// Batches kept by an earlier run (also one killed at any moment) go first
// (on the copy's queue, before the store is shared).
void RemoteStore::loadKept() {
    QueryData all;
    all.collection = {keptCollection};
    const auto kept = cache_->runQuery(all);
    if (kept.error) qWarning("RemoteStore: cannot read the kept writes: %s", qPrintable(kept.error->localizedDescription()));
    for (const StoredDocument& d : kept.documents) {
        // Done before the record is judged, so the number of an unreadable one is not reused:
        // after a highest record of 7 the next is 8.
        nextRecord_ = std::max(nextRecord_, d.id.toULongLong() + 1);
        // The last value marks the batch as told: the copy shows these writes from the start, so a
        // refusal has to be shown to the listeners.
        Batch batch{{}, d.data.value("batch").toString(), d.id, {}, true};
        for (const QJsonValue& v : QJsonDocument::fromJson(d.data.value("writes").toString().toUtf8()).array())
            if (auto w = StoreWire::decodeWrite(v.toObject())) batch.writes.append(std::move(*w));
        if (batch.writes.isEmpty() || batch.id.isEmpty()) {
            qWarning("RemoteStore: dropping an unreadable kept write %s", qPrintable(d.id));
            continue;
        }
        {
            std::lock_guard lock(keptMutex_);
            // Counted per write: a document written by two kept batches stays marked until both
            // have been sent.
            for (const auto& w : std::as_const(batch.writes)) ++keptPaths_[w.first];
        }
        pending_.push_back(std::move(batch));
    }
}

bool RemoteStore::hasKeptWrite(const QStringList& path) const {
    std::lock_guard lock(keptMutex_);
    return keptPaths_.contains(path);
}

// The counterpart of the counting in keep and loadKept. An entry is erased at zero because
// hasKeptWrite asks only whether it exists.
void RemoteStore::forget(const Batch& batch) {
    std::lock_guard lock(keptMutex_);
    for (const auto& w : batch.writes) {
        const auto it = keptPaths_.find(w.first);
        if (it != keptPaths_.end() && --*it <= 0) keptPaths_.erase(it);
    }
}

std::optional<platform::Error> RemoteStore::keep(Batch& batch) {
    // The copy's queue puts keeping in one order and guards nextRecord_.
    platform::assertOn(cache_->queue());
    QJsonArray list;
    for (const auto& [path, w] : batch.writes) list.append(StoreWire::encodeWrite(path, w));
    // Padded to 20 digits, enough for the largest 64-bit unsigned number, so that ids sort as text
    // like the numbers do: unpadded, 10 would come before 9 and be sent first after a restart.
    batch.record = QStringLiteral("%1").arg(nextRecord_, 20, 10, QLatin1Char('0'));
    DocumentWrite record;
    record.data = {{"batch", batch.id}, {"writes", QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}};
    // The writes and their record go in together: a crash leaves either both or neither, so the
    // copy does not show a change that will never be sent.
    auto error = cache_->transaction([&]() -> std::optional<platform::Error> {
        for (const auto& [path, w] : batch.writes) {
            // An update of a document the copy lacks is the service's to judge.
            if (w.kind == DocumentWrite::Kind::update && !cache_->readDocument(path).document) continue;
            if (auto e = cache_->write(path, w)) return e;
        }
        return cache_->write(recordPath(batch.record), record);
    });
    if (error) return error;
    // Advanced, and the paths counted, only after the transaction succeeded; a failed batch leaves
    // no trace and its number is used again.
    ++nextRecord_;
    std::lock_guard lock(keptMutex_);
    for (const auto& w : std::as_const(batch.writes)) ++keptPaths_[w.first];
    return std::nullopt;
}

void RemoteStore::enqueue(Batch batch) {
    // Kept on the copy's queue in this order; they may arrive here out of it.
    auto at = pending_.end();
    while (at != pending_.begin() && std::prev(at)->record > batch.record) --at;
    // If records 4 and 6 are pending and 5 arrives, it goes between them.
    pending_.insert(at, std::move(batch));
    // Makes the next failed flush show the copy's new state to the listeners.
    untold_ = true;
    postState();
}

void RemoteStore::answerKept() {
    // Writes still waiting are reported as accepted. The callback is cleared before it is called,
    // so each batch is answered once; a later refusal only reaches the log and the listeners.
    for (Batch& b : pending_)
        if (const WriteDone done = std::exchange(b.done, nullptr)) done(std::nullopt);
}

void RemoteStore::remember(const QStringList& path, const std::optional<StoredDocument>& document) {
    cache_->queue()->sync([&] {
        // Checked here, in order with the keeping: the copy holds this
        // client's newer state.
        if (hasKeptWrite(path)) return;
        const auto now = cache_->readDocument(path);
        // Writes only when the document's presence or data differs, or when the copy could not be
        // read to compare.
        if (now.error || now.document.has_value() != document.has_value() || (document && !sameData(*now.document, *document))) {
            DocumentWrite w;
            if (document) w.data = document->data;
            else w.kind = DocumentWrite::Kind::remove;
            if (auto e = cache_->write(path, w)) qWarning("RemoteStore: cannot keep a copy: %s", qPrintable(e->localizedDescription()));
        }
    });
}

// A query without a limit or cursor answers every matching document: one the
// copy holds that the answer lacks is gone or changed at the service.
void RemoteStore::remember(const QueryData& query, const QList<StoredDocument>& documents) {
    QList<QPair<QStringList, DocumentWrite>> writes;
    cache_->queue()->sync([&] {
        QHash<QString, const StoredDocument*> answered;
        for (const StoredDocument& d : documents) answered.insert(d.id, &d);
        // With a limit or cursor, a document missing from the answer may merely lie outside the
        // window, so nothing is removed then.
        if (query.limit == 0 && !query.hasCursor) {
            for (const StoredDocument& had : cache_->runQuery(query).documents)
                if (!answered.contains(had.id)) writes.append({query.collection + QStringList{had.id}, DocumentWrite{DocumentWrite::Kind::remove, {}, {}}});
        }
        for (const StoredDocument& d : documents) {
            const auto now = cache_->readDocument(query.collection + QStringList{d.id});
            if (!now.error && now.document && sameData(*now.document, d)) continue;
            writes.append({query.collection + QStringList{d.id}, DocumentWrite{DocumentWrite::Kind::set, d.data, {}}});
        }
        // Documents with a kept write hold newer state of this client, which the answer does not
        // know yet.
        writes.removeIf([&](const auto& w) { return hasKeptWrite(w.first); });
        if (writes.isEmpty()) return;
        if (auto e = cache_->writeBatch(writes)) qWarning("RemoteStore: cannot keep a copy: %s", qPrintable(e->localizedDescription()));
    });
}

// Whether a read goes to the service: while it is reachable, or (to learn
// that it is back) once per maxReconnectWaitMs, after the kept writes.
bool RemoteStore::askService() {
    takeHandedOver();
    if (!reachable_ && platform::Clock::shared().now() < retryServiceAt_) return false;
    // The service cannot answer for writes it has not received: reading past them would show the
    // older state. If the flush leaves anything pending, the caller reads the copy instead.
    if (!pending_.empty()) flush();
    return pending_.empty();
}

void RemoteStore::setReachable(bool reachable) {
    // Moved on before the early return, so each further failure puts off the next attempt too.
    if (!reachable) retryServiceAt_ = platform::Clock::shared().now() + std::chrono::milliseconds(maxReconnectWaitMs);
    if (reachable_ == reachable) return;
    reachable_ = reachable;
    if (!reachable) qWarning("RemoteStore: the service at %s is unreachable; reads answer from the local copy", qPrintable(options_.address));
    postState();
}

RemoteStore::ServiceState RemoteStore::serviceState() {
    std::lock_guard lock(statesMutex);
    ServiceState all;
    for (const ServiceState& s : std::as_const(states())) {
        // One unreachable store makes the whole state unreachable, while kept counts add up:
        // stores with 2 and 3 give 5.
        all.reachable = all.reachable && s.reachable;
        all.keptWrites += s.keptWrites;
    }
    return all;
}

void RemoteStore::postState() {
    // Counts pending batches, not the writes inside them.
    const std::pair<bool, int> now{reachable_, int(pending_.size())};
    if (now == posted_) return;
    posted_ = now;
    {
        std::lock_guard lock(statesMutex);
        states().insert(this, {now.first, now.second});
    }
    // Posted after the lock is released: an observer may call serviceState(), which takes the same
    // mutex.
    platform::NotificationCenter::defaultCenter().post(stateNotification, this,
                                                       {{"reachable", now.first}, {"keptWrites", now.second}, {"address", options_.address}});
}

void RemoteStore::refreshFromCache() {
    // Walks a copy, since a listener's callback may add or remove listeners. The copy keeps each
    // one alive, and the lookup below skips those removed meanwhile.
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it)
        if (listeners_.contains(it.key())) refreshFromCache(**it);
}

void RemoteStore::refreshFromCache(Listener& l) {
    if (!l.query) {
        auto r = cache_->queue()->syncResult([&] { return cache_->readDocument(l.path); });
        if (r.error) return;
        // Stamped first: from here on an equal version means equal data, so comparing versions is
        // enough.
        stamp(l.lastDocument, r.document);
        const bool changed = l.lastDocument.has_value() != r.document.has_value() || (r.document && r.document->version != l.lastDocument->version);
        l.lastDocument = r.document;
        // Set even when nothing differs, so that refreshCached later reads this listener from the
        // service.
        l.fromCache = true;
        if (changed) l.onDocument({std::nullopt, r.document, fromCache()});
        return;
    }
    auto r = cache_->queue()->syncResult([&] { return cache_->runQuery(*l.query); });
    if (r.error) return;
    stamp(l.last, r.documents);
    const auto changes = QueryEngine::diff(l.last, r.documents);
    l.fromCache = true;
    if (changes.isEmpty()) return;
    l.onQuery({std::nullopt, r.documents, fromCache()}, changes);
    // Replaced only after the call, because removed changes point into the old list.
    l.last = std::move(r.documents);
}

void RemoteStore::refreshCached() {
    // Listeners last served from the copy move back to the service. The state is tested again
    // before each one, and nothing may be pending, as the service's answer would lack those
    // writes.
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it)
        if (listeners_.contains(it.key()) && (*it)->fromCache && reachable_ && pending_.empty()) refresh(**it);
}

std::optional<QString> RemoteStore::token() { return options_.token ? options_.token() : std::nullopt; }

int RemoteStore::streamConnections() const {
    std::lock_guard lock(const_cast<std::mutex&>(streamMutex_));
    return connections_;
}

int RemoteStore::streamsClosedByService() const {
    std::lock_guard lock(const_cast<std::mutex&>(streamMutex_));
    return closedByService_;
}

QString RemoteStore::pinnedFingerprint() const { return client_->pinnedFingerprint(); }

RemoteStore::Read RemoteStore::fetchDocument(const QStringList& path) {
    Read read;
    const auto reply = client_->request("GET", "/store-v1/" + options_.projectID.toStdString() + "/documents" + encodedPath(path), {},
                                        token().value_or(QString()));
    if (reply.error || reply.status != 200) return read.error = replyError(reply), read;
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    // Every answer must carry its place in the change sequence; without it a listener could not
    // tell which events its state already includes.
    const auto at = StoreWire::Position::fromString(body.value("at").toString());
    if (!at) return read.error = makeCloudError(CloudErrorCode::internal, QStringLiteral("malformed answer")), read;
    read.at = *at;
    // An answer without a document object is not an error: the document does not exist, and the
    // result stays empty.
    if (body.value("document").isObject()) {
        read.document = StoreWire::decodeDocument(body.value("document").toObject());
        if (!read.document) read.error = makeCloudError(CloudErrorCode::dataLoss, QStringLiteral("unreadable document"));
    }
    return read;
}

// The answer comes in pages: each next one starts after the last document
// so far. The read stands at the first page's place: the changes after it
// bring every document the later pages saw in a newer state up to date.
RemoteStore::Read RemoteStore::fetchQuery(const QueryData& query) {
    Read read;
    // An invalid query is refused here, without a request.
    if (auto invalid = QueryEngine::validate(query)) return read.error = invalid, read;
    QueryData page = query;
    for (bool first = true;; first = false) {
        const QByteArray body = QJsonDocument(QJsonObject{{"query", StoreWire::encodeQuery(page)}}).toJson(QJsonDocument::Compact);
        const auto reply = client_->request("POST", "/store-v1/" + options_.projectID.toStdString() + "/query", body, token().value_or(QString()));
        if (reply.error || reply.status != 200) return read.error = replyError(reply), read;
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        const auto at = StoreWire::Position::fromString(answer.value("at").toString());
        if (!at) return read.error = makeCloudError(CloudErrorCode::internal, QStringLiteral("malformed answer")), read;
        if (first) read.at = *at;
        const QJsonArray documents = answer.value("documents").toArray();
        for (const QJsonValue& v : documents) {
            auto d = StoreWire::decodeDocument(v.toObject());
            if (!d) return read.error = makeCloudError(CloudErrorCode::dataLoss, QStringLiteral("unreadable document")), read;
            read.documents.append(std::move(*d));
        }
        // An empty page ends the loop even when more is announced, since the cursor could not move
        // on and the same page would be asked for again.
        if (!answer.value("more").toBool() || documents.isEmpty() || (query.limit > 0 && read.documents.size() >= query.limit)) return read;
        page.hasCursor = true;
        page.cursorCollection = query.collection;
        page.cursorId = read.documents.last().id;
        page.cursorData = read.documents.last().data;
        // The limit covers the whole read: of 50 wanted with 20 received, the next page asks for
        // 30.
        if (query.limit > 0) page.limit = query.limit - int(read.documents.size());
    }
}

// The service answers while it is reachable and holds every kept write;
// else the local copy does.
DocumentSource::DocumentResult RemoteStore::readDocument(const QStringList& path) {
    if (askService()) {
        Read r = fetchDocument(path);
        if (!r.error) {
            setReachable(true);
            remember(path, r.document);
            return {std::nullopt, r.document};
        }
        // A final refusal, such as permission denied, is reported as it is and not covered up by
        // the copy.
        if (!transient(*r.error)) return {r.error, std::nullopt};
        setReachable(false);
    }
    auto r = cache_->queue()->syncResult([&] { return cache_->readDocument(path); });
    // The copy lacking a document does not prove that it does not exist, so the answer is
    // unavailable rather than an empty result.
    if (!r.error && !r.document) r.error = notInCache(path);
    if (r.error) return {r.error, std::nullopt};
    return {std::nullopt, r.document, fromCache()};
}

DocumentSource::QueryResult RemoteStore::runQuery(const QueryData& query) {
    if (askService()) {
        Read r = fetchQuery(query);
        if (!r.error) {
            setReachable(true);
            remember(query, r.documents);
            return {std::nullopt, r.documents};
        }
        if (!transient(*r.error)) return {r.error, {}};
        setReachable(false);
    }
    // A query over the copy finds only what was stored there; an empty list is a valid answer,
    // marked only by its metadata.
    auto r = cache_->queue()->syncResult([&] { return cache_->runQuery(query); });
    if (r.error) return {r.error, {}};
    return {std::nullopt, r.documents, fromCache()};
}

std::optional<platform::Error> RemoteStore::post(const Batch& batch) {
    QJsonArray list;
    for (const auto& [path, w] : batch.writes) list.append(StoreWire::encodeWrite(path, w));
    // The batch id goes along and stays the same on every attempt, so that a repeated batch can be
    // recognised.
    const QByteArray body = QJsonDocument(QJsonObject{{"writes", list}, {"batch", batch.id}}).toJson(QJsonDocument::Compact);
    const auto reply = client_->request("POST", "/store-v1/" + options_.projectID.toStdString() + "/write", body, token().value_or(QString()));
    if (reply.error || reply.status != 200) return replyError(reply);
    return std::nullopt;
}

// Kept first, then sent behind the batches kept before it: the answer is the
// service's, or acceptance once the service is found unreachable.
std::optional<platform::Error> RemoteStore::send(const QList<QPair<QStringList, DocumentWrite>>& writes) {
    // Writes submitted earlier join the pending batches first and so are sent before this one.
    takeHandedOver();
    Batch batch{writes, QUuid::createUuid().toString(QUuid::WithoutBraces), {}, {}};
    std::optional<platform::Error> answer;
    // Refers to a local variable, so this callback must not outlive the call: it is either used up
    // during flush or cleared below.
    batch.done = [&answer](const std::optional<platform::Error>& e) { answer = e; };
    if (auto error = cache_->queue()->syncResult([&] { return keep(batch); })) return error;
    const QString id = batch.id;
    // The batch is moved away here, which is why its id was copied to find it again.
    enqueue(std::move(batch));
    flush();
    // Still kept: accepted. Its answer is not told again.
    for (Batch& b : pending_)
        if (b.id == id) b.done = nullptr;
    return answer;
}

void RemoteStore::submit(std::shared_ptr<DocumentSource>, QStringList path, DocumentWrite w, WriteDone done) {
    Batch batch{{{std::move(path), std::move(w)}}, QUuid::createUuid().toString(QUuid::WithoutBraces), {}, std::move(done)};
    // Raised before the task is queued and lowered only after its result is in handedOverKept_: a
    // count of zero means that nothing is still on its way to that list.
    ++handedOver_;
    // Only the keeping is queued, so the caller does not wait. The task holds the store itself,
    // which therefore lives until the write is kept.
    cache_->queue()->async([self = shared_from_this(), batch = std::move(batch)]() mutable {
        auto error = self->keep(batch);
        {
            std::lock_guard lock(self->keptMutex_);
            self->handedOverKept_.push_back({std::move(batch), std::move(error)});
        }
        --self->handedOver_;
        self->queue_->async([self] {
            self->takeHandedOver();
            self->flush();
        });
    });
}

// Writes handed over before a read are seen by it: their keeping is waited
// for, and they join the kept batches first.
void RemoteStore::takeHandedOver() {
    // An empty task on a serial queue returns once everything queued before it has run, so all
    // earlier keeping is done.
    if (handedOver_.load() > 0) cache_->queue()->sync([] {});
    std::deque<std::pair<Batch, std::optional<platform::Error>>> taken;
    {
        std::lock_guard lock(keptMutex_);
        // Swapped out under the lock, so that neither enqueue nor a caller's callback runs while
        // it is held.
        taken.swap(handedOverKept_);
    }
    for (auto& [batch, error] : taken) {
        // A write that could not be kept is not sent either; its caller gets the error.
        if (!error) enqueue(std::move(batch));
        else if (batch.done) batch.done(error);
    }
}

void RemoteStore::flush() {
    // Strictly from the front: a batch is not sent before the one ahead of it has been answered,
    // and a transient failure stops the whole line.
    while (!pending_.empty()) {
        const Batch& batch = pending_.front();
        const auto error = post(batch);
        if (error && transient(*error)) {
            setReachable(false);
            answerKept();
            // What waits for the service shows in the copy meanwhile.
            if (std::exchange(untold_, false)) {
                // Remembers that listeners have seen these writes, so that a refusal later is
                // shown to them as well.
                for (Batch& b : pending_) b.told = true;
                refreshFromCache();
            }
            return scheduleFlush();
        }
        // A refusal counts too: the service answered.
        setReachable(true);
        // Sent again after a crash between here and the removal, the
        // service answers it as the first time.
        const auto removed = cache_->queue()->syncResult([&] { return cache_->write(recordPath(batch.record), {DocumentWrite::Kind::remove, {}, {}}); });
        if (removed) qWarning("RemoteStore: cannot forget a sent write: %s", qPrintable(removed->localizedDescription()));
        // `batch` refers to the front element and is invalid after the pop, so only `sent` is used
        // from here on.
        Batch sent = std::move(pending_.front());
        pending_.pop_front();
        // Before the reads below: remember skips paths that still count as kept and would leave
        // the refused state in the copy.
        forget(sent);
        // Any answer starts the doubling of the waits over.
        retryWaitMs_ = firstRetryWaitMs;
        if (const WriteDone done = std::exchange(sent.done, nullptr)) done(error);
        if (error) {
            qWarning("RemoteStore: the service refused a kept write: %s", qPrintable(error->localizedDescription()));
            // The copy shows the service's state of what it refused.
            for (const auto& [path, w] : sent.writes) {
                // If a later pending batch writes the same document, remember leaves the copy as
                // it is and that batch's state stays visible.
                Read r = fetchDocument(path);
                if (!r.error) remember(path, r.document);
            }
            if (sent.told) refreshFromCache();
        }
        postState();
    }
    // Reached only with nothing pending, so a retry has nothing to do; the listeners still on the
    // copy can now read from the service.
    if (flushTimer_) platform::Clock::shared().cancel(*std::exchange(flushTimer_, std::nullopt));
    refreshCached();
}

void RemoteStore::scheduleFlush() {
    // One timer at a time: further failures meanwhile neither add a second nor lengthen the wait.
    if (flushTimer_) return;
    const int waitMs = retryWaitMs_;
    // The waits double from firstRetryWaitMs until they reach maxReconnectWaitMs.
    retryWaitMs_ = std::min(retryWaitMs_ * 2, maxReconnectWaitMs);
    // The timer only posts to the store's queue, where flush belongs, and its weak pointer lets
    // the store go in the meantime.
    flushTimer_ = platform::Clock::shared().scheduleAfter(std::chrono::milliseconds(waitMs), [queue = queue_, weak = weak_from_this()] {
        queue->async([weak] {
            if (const auto self = weak.lock()) {
                // Cleared first, as scheduleFlush does nothing while a timer is set and a failing
                // flush could not arrange the next try.
                self->flushTimer_.reset();
                self->flush();
            }
        });
    });
}

std::optional<platform::Error> RemoteStore::write(const QStringList& path, const DocumentWrite& write) { return send({{path, write}}); }

std::optional<platform::Error> RemoteStore::writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) {
    // Nothing to keep or send, so an empty batch succeeds at once.
    if (writes.isEmpty()) return std::nullopt;
    return send(writes);
}

// Documents keep their version while their data stays the same, and get a
// new one of this client's when it changes: versions of the service's run
// mean nothing here.
void RemoteStore::stamp(const QList<StoredDocument>& before, QList<StoredDocument>& now) {
    QHash<QString, const StoredDocument*> old;
    for (const StoredDocument& d : before) old.insert(d.id, &d);
    for (StoredDocument& d : now) {
        const StoredDocument* o = old.value(d.id);
        // With a at version 3 and b at 4 before and nextVersion_ at 9: an unchanged a keeps 3, a
        // changed b gets 9 and a new c gets 10. diff depends on this to report b as modified and a
        // not at all.
        d.version = o && sameData(*o, d) ? o->version : nextVersion_++;
    }
}

void RemoteStore::stamp(const std::optional<StoredDocument>& before, std::optional<StoredDocument>& now) {
    if (now) now->version = before && sameData(*before, *now) ? before->version : nextVersion_++;
}

quint64 RemoteStore::addDocumentListener(const QStringList& path, DocumentListener listener) {
    Read r;
    // Tells a failed request from one not made: only a failed one marks the service unreachable
    // and puts off the next attempt.
    const bool asked = askService();
    if (asked) r = fetchDocument(path);
    else r.error = notInCache(path);
    auto l = std::make_shared<Listener>();
    l->path = path;
    l->onDocument = std::move(listener);
    SnapshotMetadata metadata;
    if (!r.error) {
        setReachable(true);
        remember(path, r.document);
    } else if (transient(*r.error)) {
        // Meanwhile from the copy, when it has the document.
        if (asked) setReachable(false);
        auto cached = cache_->queue()->syncResult([&] { return cache_->readDocument(path); });
        if (!cached.error && cached.document) {
            r.error.reset();
            r.document = cached.document;
            l->fromCache = true;
            metadata = fromCache();
        }
    }
    if (!r.error) {
        stamp(std::nullopt, r.document);
        // State from the copy does not count: it has no place in the change sequence, so
        // applyChange passes over the listener until refresh has read from the service.
        l->hasState = !l->fromCache;
        l->lastDocument = r.document;
        l->at = r.at;
    }
    // The first call comes before the id is returned, and also carries an error.
    l->onDocument({r.error, r.document, metadata});
    // A final error ends the listener with id 0. After a transient one it stays registered and is
    // told once a later read succeeds.
    if (r.error && !transient(*r.error)) return 0;
    const quint64 id = nextListenerId_++;
    listeners_.insert(id, l);
    startStream();
    return id;
}

quint64 RemoteStore::addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) {
    Read r;
    const bool asked = askService();
    if (asked) r = fetchQuery(*query);
    else r.error = notInCache(query->collection);
    auto l = std::make_shared<Listener>();
    l->path = query->collection;
    l->query = std::move(query);
    l->onQuery = std::move(listener);
    SnapshotMetadata metadata;
    if (!r.error) {
        setReachable(true);
        remember(*l->query, r.documents);
    } else if (transient(*r.error)) {
        if (asked) setReachable(false);
        auto cached = cache_->queue()->syncResult([&] { return cache_->runQuery(*l->query); });
        // Unlike a single document, an empty result from the copy is taken as state, so the
        // listener starts with an empty list rather than an error.
        if (!cached.error) {
            r.error.reset();
            r.documents = cached.documents;
            l->fromCache = true;
            metadata = fromCache();
        }
    }
    if (!r.error) {
        stamp({}, r.documents);
        l->hasState = !l->fromCache;
        l->last = r.documents;
        l->at = r.at;
    }
    // The first result lists every document as added; with an error there are no changes.
    l->onQuery({r.error, r.documents, metadata}, r.error ? QList<QueryEngine::Change>() : QueryEngine::diff({}, r.documents));
    if (r.error && !transient(*r.error)) return 0;
    const quint64 id = nextListenerId_++;
    listeners_.insert(id, l);
    startStream();
    return id;
}

void RemoteStore::removeListener(quint64 id) { listeners_.remove(id); }

// Reads the listener's documents again and tells it what differs.
void RemoteStore::refresh(Listener& l) {
    if (!l.query) {
        // With writes kept for it, the listener reads again once they are sent.
        if (hasKeptWrite(l.path)) return void(l.fromCache = true);
        Read r = fetchDocument(l.path);
        if (r.error) return;  // the next connection reads again
        remember(l.path, r.document);
        // True when the listener has so far heard only an error: it is then told even if the
        // document is absent. One already served from the copy hears only of a difference.
        const bool first = !l.hasState && !std::exchange(l.fromCache, false);
        stamp(l.lastDocument, r.document);
        const bool changed = first || l.lastDocument.has_value() != r.document.has_value() ||
                             (r.document && r.document->version != l.lastDocument->version);
        l.hasState = true;
        // Events up to this place are contained in the read and are skipped by applyChange.
        l.at = r.at;
        l.lastDocument = r.document;
        if (changed) l.onDocument({std::nullopt, r.document});
        return;
    }
    // Any pending batch might affect a query's result, so the listener is only marked and reads
    // again from refreshCached once all are sent.
    if (!pending_.empty()) return void(l.fromCache = true);
    Read r = fetchQuery(*l.query);
    if (r.error) return;
    remember(*l.query, r.documents);
    const bool first = !l.hasState && !std::exchange(l.fromCache, false);
    stamp(l.last, r.documents);
    const auto changes = QueryEngine::diff(l.last, r.documents);
    l.hasState = true;
    l.at = r.at;
    // An empty result still has to be told once to a listener that has had no state.
    if (changes.isEmpty() && !first) return;
    l.onQuery({std::nullopt, r.documents}, changes);
    l.last = std::move(r.documents);
}

void RemoteStore::resync() {
    // Works on a copy for the same reason as refreshFromCache: callbacks may change listeners_.
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it)
        if (listeners_.contains(it.key())) refresh(**it);
}

void RemoteStore::applyChange(const StoreWire::Position& id, const QStringList& path, const std::optional<StoredDocument>& after) {
    // For stickerSets-v1/s1 the parent is stickerSets-v1 and the document id s1; query listeners
    // compare the parent, document listeners the whole path.
    const QStringList parent = path.mid(0, path.size() - 1);
    const QString docId = path.last();
    // The copy keeps what a listener follows and what it holds already.
    bool followed = std::any_of(listeners_.cbegin(), listeners_.cend(), [&](const std::shared_ptr<Listener>& l) {
        return l->query ? l->path == parent : l->path == path;
    });
    if (!followed) followed = cache_->queue()->syncResult([&] { return cache_->readDocument(path).document.has_value(); });
    if (followed) remember(path, after);
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it) {
        Listener& l = **it;
        // A listener that read at 12 passes over events 10 to 12 and takes 13. Numbers compare
        // only within one epoch. Events do not move `at` themselves; repeats are already stopped
        // by nextStep.
        if (!listeners_.contains(it.key()) || !l.hasState || l.at.epoch != id.epoch || id.seq <= l.at.seq) continue;
        if (!l.query) {
            if (l.path != path) continue;
            std::optional<StoredDocument> now = after;
            // An event that brings the same data keeps the version, so the listener is not called.
            stamp(l.lastDocument, now);
            const bool changed = l.lastDocument.has_value() != now.has_value() || (now && now->version != l.lastDocument->version);
            l.lastDocument = now;
            if (changed) l.onDocument({std::nullopt, now});
            continue;
        }
        if (l.path != parent) continue;
        const bool wasIn = std::any_of(l.last.begin(), l.last.end(), [&](const StoredDocument& d) { return d.id == docId; });
        std::optional<StoredDocument> now = after;
        if (now) {
            const auto old = std::find_if(l.last.begin(), l.last.end(), [&](const StoredDocument& d) { return d.id == docId; });
            // Stamped against the listener's own earlier state, as each listener's list carries
            // its own versions.
            stamp(old == l.last.end() ? std::nullopt : std::optional<StoredDocument>(*old), now);
        }
        // The document was not in the result and does not belong in it now, so there is nothing to
        // work out.
        if (!wasIn && !(now && QueryEngine::matches(*l.query, *now))) continue;
        auto updated = QueryEngine::update(*l.query, l.last, docId, now);
        if (!updated) {
            // The window lost a document: the service runs the query again.
            refresh(l);
            continue;
        }
        const auto changes = QueryEngine::diff(l.last, *updated);
        // Empty when, for instance, the changed document sorts behind a full window.
        if (changes.isEmpty()) continue;
        l.onQuery({std::nullopt, *updated}, changes);
        l.last = std::move(*updated);
    }
}

void RemoteStore::handleEvent(const QString& type, const QString& idText, const QByteArray& data) {
    const auto id = StoreWire::Position::fromString(idText);
    if (!id) return;
    const bool reset = type == QLatin1String("reset");
    const QJsonObject body = QJsonDocument::fromJson(data).object();
    // An absent or unreadable prev makes nextStep choose a resync, since the gap cannot be ruled
    // out.
    const auto prev = StoreWire::Position::fromString(body.value("prev").toString());
    switch (nextStep(cursor_, reset, *id, prev)) {
    case Step::skip: return;
    case Step::resync:
        // Moved on first: the reads that follow are made after this event, and the next one is
        // measured against it.
        cursor_ = *id;
        resync();
        break;
    case Step::apply: {
        cursor_ = *id;
        QStringList path;
        for (const QJsonValue& v : body.value("path").toArray()) path.append(v.toString());
        std::optional<StoredDocument> after;
        // Without a document object the change is a deletion, and `after` stays empty.
        if (body.value("document").isObject()) after = StoreWire::decodeDocument(body.value("document").toObject());
        // A change needs at least a collection and an id, and a document that can be decoded;
        // otherwise all listeners read again rather than miss it.
        if (path.size() < 2 || (body.value("document").isObject() && !after)) {
            resync();
            break;
        }
        applyChange(*id, path, after);
        break;
    }
    }
    std::lock_guard lock(streamMutex_);
    // The stream thread's copy of the place, set after the event was handled. A connection made
    // before that may bring the event again, and nextStep then skips it.
    resumeFrom_ = cursor_;
}

void RemoteStore::startStream() {
    // One thread serves all listeners and runs until the destructor joins it.
    if (streamThread_.joinable()) return;
    streamThread_ = std::thread([this] { runStream(); });
}

void RemoteStore::runStream() {
    const std::string path = "/store-v1/" + options_.projectID.toStdString() + "/changes";
    // Tasks posted from this thread may run after the store is gone, so they hold a weak pointer
    // and do nothing then.
    std::weak_ptr<RemoteStore> weak = weak_from_this();
    int waitMs = 100;
    for (;;) {
        ServiceClient::Headers headers;
        {
            std::lock_guard lock(streamMutex_);
            if (stopping_) return;
            // Asks the service to continue after the last handled event. Before the first one no
            // place is sent.
            if (resumeFrom_) headers.emplace_back("Last-Event-ID", resumeFrom_->toString().toStdString());
        }
        QByteArray buffer;
        bool connected = false;
        std::optional<int> retryMs;  // the wait a closing service asked for
        // Fetched for each connection, so a renewed token is picked up.
        const QString token = this->token().value_or(QString());
        streamClient_->stream(path, token, headers, streamReadTimeoutSeconds, [&](const char* bytes, size_t size) {
            if (!connected) {
                connected = true;
                // The first bytes prove the connection, so the waits start small again.
                waitMs = 100;
                {
                    std::lock_guard lock(streamMutex_);
                    ++connections_;
                }
                // The service is back: what was kept goes now, and the
                // listeners still on the local copy read from the service.
                queue_->async([weak] {
                    if (auto self = weak.lock()) {
                        self->setReachable(true);
                        // A flush that empties the list ends with refreshCached, so either branch
                        // brings the listeners back to the service.
                        if (!self->pending_.empty()) self->flush();
                        else self->refreshCached();
                    }
                });
            }
            // Bytes arrive in pieces of any size: only text up to a blank line is parsed, and an
            // unfinished event stays in the buffer for the next piece.
            buffer.append(bytes, qsizetype(size));
            qsizetype end;
            while ((end = buffer.indexOf("\n\n")) >= 0) {
                QString type, id;
                QByteArray data;
                std::optional<int> retry;
                for (const QByteArray& line : buffer.left(end).split('\n')) {
                    if (line.startsWith("id: ")) id = QString::fromLatin1(line.mid(4));
                    else if (line.startsWith("event: ")) type = QString::fromLatin1(line.mid(7));
                    else if (line.startsWith("data: ")) data += line.mid(6);
                    else if (bool ok = false; line.startsWith("retry: ")) {
                        const int ms = line.mid(7).toInt(&ok);
                        if (ok && ms >= 0) retry = ms;
                    }
                }
                buffer.remove(0, end + 2);
                if (type == QLatin1String("closed")) {
                    // Pushed out by newer streams: back after the service's wait.
                    retryMs = std::min(retry.value_or(maxReconnectWaitMs), maxClosedWaitMs);
                    qWarning("RemoteStore: the service closed the change stream (%s); connecting again in %d s",
                             qPrintable(QJsonDocument::fromJson(data).object().value("reason").toString()), *retryMs / 1000);
                    {
                        std::lock_guard lock(streamMutex_);
                        ++closedByService_;
                    }
                    // Returning false ends this stream; the loop then waits for retryMs and
                    // connects again.
                    return false;
                }
                if (id.isEmpty()) continue;  // a heartbeat
                queue_->async([weak, type, id, data] {
                    if (auto self = weak.lock()) self->handleEvent(type, id, data);
                });
            }
            // An event growing past the bound also ends the stream, and the next connection starts
            // with an empty buffer.
            return buffer.size() <= maxEventBytes;
        });
        std::unique_lock lock(streamMutex_);
        // A wait set by the service takes precedence over the thread's own. The destructor's
        // notify cuts either short, and the thread then returns.
        if (streamWait_.wait_for(lock, std::chrono::milliseconds(retryMs.value_or(waitMs)), [this] { return stopping_; })) return;
        // Failed attempts wait 100, 200, 400 ms and so on up to maxReconnectWaitMs.
        waitMs = std::min(waitMs * 2, maxReconnectWaitMs);
    }
}

}  // namespace platform::cloud
