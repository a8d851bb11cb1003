#include "platform/cloud/RemoteStore.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/ValueCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace platform::cloud {

struct RemoteStore::Listener {
    QStringList path;  // the document, or the query's collection
    std::shared_ptr<const QueryData> query;
    DocumentListener onDocument;
    QueryListener onQuery;
    bool hasState = false;  // false until a read succeeded
    std::optional<StoredDocument> lastDocument;
    QList<StoredDocument> last;
    StoreWire::Position at;
};

namespace {

// A stream's event may not grow past this before its blank line.
constexpr qsizetype maxEventBytes = 32 * 1024 * 1024;

std::string encodedPath(const QStringList& segments) {
    QByteArray out;
    for (const QString& s : segments) out += '/' + QUrl::toPercentEncoding(s);
    return out.toStdString();
}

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

bool transient(const platform::Error& error) { return error.code == rawValue(CloudErrorCode::unavailable); }

bool sameData(const StoredDocument& a, const StoredDocument& b) { return ValueCodec::encode(a.data) == ValueCodec::encode(b.data); }

}  // namespace

RemoteStore::Step RemoteStore::nextStep(const std::optional<StoreWire::Position>& last, bool reset, const StoreWire::Position& id,
                                        const std::optional<StoreWire::Position>& prev) {
    if (reset || !last || id.epoch != last->epoch) return Step::resync;
    if (id.seq <= last->seq) return Step::skip;
    return prev && *prev == *last ? Step::apply : Step::resync;
}

std::shared_ptr<RemoteStore> RemoteStore::open(Options options) { return std::shared_ptr<RemoteStore>(new RemoteStore(std::move(options))); }

RemoteStore::RemoteStore(Options options)
    : options_(std::move(options)), queue_(platform::DispatchQueue::serial(QStringLiteral("platform.cloud.remote"))) {
    client_ = std::make_unique<ServiceClient>(ServiceClient::Options{options_.address, options_.pinFile, options_.timeoutSeconds});
    streamClient_ = std::make_unique<ServiceClient>(ServiceClient::Options{options_.address, options_.pinFile, options_.timeoutSeconds});
}

RemoteStore::~RemoteStore() {
    {
        std::lock_guard lock(streamMutex_);
        stopping_ = true;
    }
    streamWait_.notify_all();
    streamClient_->stop();
    if (streamThread_.joinable()) streamThread_.join();
    if (flushTimer_) platform::Clock::shared().cancel(*flushTimer_);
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
    const auto at = StoreWire::Position::fromString(body.value("at").toString());
    if (!at) return read.error = makeCloudError(CloudErrorCode::internal, QStringLiteral("malformed answer")), read;
    read.at = *at;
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
        if (!answer.value("more").toBool() || documents.isEmpty() || (query.limit > 0 && read.documents.size() >= query.limit)) return read;
        page.hasCursor = true;
        page.cursorCollection = query.collection;
        page.cursorId = read.documents.last().id;
        page.cursorData = read.documents.last().data;
        if (query.limit > 0) page.limit = query.limit - int(read.documents.size());
    }
}

DocumentSource::DocumentResult RemoteStore::readDocument(const QStringList& path) {
    Read r = fetchDocument(path);
    return {r.error, r.document};
}

DocumentSource::QueryResult RemoteStore::runQuery(const QueryData& query) {
    Read r = fetchQuery(query);
    return {r.error, r.documents};
}

std::optional<platform::Error> RemoteStore::post(const Batch& batch) {
    QJsonArray list;
    for (const auto& [path, w] : batch.writes) list.append(StoreWire::encodeWrite(path, w));
    const QByteArray body = QJsonDocument(QJsonObject{{"writes", list}, {"batch", batch.id}}).toJson(QJsonDocument::Compact);
    const auto reply = client_->request("POST", "/store-v1/" + options_.projectID.toStdString() + "/write", body, token().value_or(QString()));
    if (reply.error || reply.status != 200) return replyError(reply);
    return std::nullopt;
}

std::optional<platform::Error> RemoteStore::send(const QList<QPair<QStringList, DocumentWrite>>& writes) {
    Batch batch{writes, QUuid::createUuid().toString(QUuid::WithoutBraces)};
    if (!pending_.empty()) {
        // Behind the kept ones, so that the service applies them in order.
        pending_.push_back(std::move(batch));
        flush();
        return std::nullopt;
    }
    auto error = post(batch);
    if (!error || !transient(*error)) return error;
    pending_.push_back(std::move(batch));
    scheduleFlush();
    return std::nullopt;
}

void RemoteStore::flush() {
    while (!pending_.empty()) {
        const auto error = post(pending_.front());
        if (error && transient(*error)) return scheduleFlush();
        if (error) qWarning("RemoteStore: the service refused a kept write: %s", qPrintable(error->localizedDescription()));
        pending_.pop_front();
        retryWaitMs_ = firstRetryWaitMs;
    }
    if (flushTimer_) platform::Clock::shared().cancel(*std::exchange(flushTimer_, std::nullopt));
}

void RemoteStore::scheduleFlush() {
    if (flushTimer_) return;
    const int waitMs = retryWaitMs_;
    retryWaitMs_ = std::min(retryWaitMs_ * 2, maxReconnectWaitMs);
    flushTimer_ = platform::Clock::shared().scheduleAfter(std::chrono::milliseconds(waitMs), [queue = queue_, weak = weak_from_this()] {
        queue->async([weak] {
            if (const auto self = weak.lock()) {
                self->flushTimer_.reset();
                self->flush();
            }
        });
    });
}

std::optional<platform::Error> RemoteStore::write(const QStringList& path, const DocumentWrite& write) { return send({{path, write}}); }

std::optional<platform::Error> RemoteStore::writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) {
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
        d.version = o && sameData(*o, d) ? o->version : nextVersion_++;
    }
}

void RemoteStore::stamp(const std::optional<StoredDocument>& before, std::optional<StoredDocument>& now) {
    if (now) now->version = before && sameData(*before, *now) ? before->version : nextVersion_++;
}

quint64 RemoteStore::addDocumentListener(const QStringList& path, DocumentListener listener) {
    Read r = fetchDocument(path);
    auto l = std::make_shared<Listener>();
    l->path = path;
    l->onDocument = std::move(listener);
    if (!r.error) {
        stamp(std::nullopt, r.document);
        l->hasState = true;
        l->lastDocument = r.document;
        l->at = r.at;
    }
    l->onDocument({r.error, r.document});
    if (r.error && !transient(*r.error)) return 0;
    const quint64 id = nextListenerId_++;
    listeners_.insert(id, l);
    startStream();
    return id;
}

quint64 RemoteStore::addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) {
    Read r = fetchQuery(*query);
    auto l = std::make_shared<Listener>();
    l->path = query->collection;
    l->query = std::move(query);
    l->onQuery = std::move(listener);
    if (!r.error) {
        stamp({}, r.documents);
        l->hasState = true;
        l->last = r.documents;
        l->at = r.at;
    }
    l->onQuery({r.error, r.documents}, r.error ? QList<QueryEngine::Change>() : QueryEngine::diff({}, r.documents));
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
        Read r = fetchDocument(l.path);
        if (r.error) return;  // the next connection reads again
        stamp(l.lastDocument, r.document);
        const bool changed = !l.hasState || l.lastDocument.has_value() != r.document.has_value() ||
                             (r.document && r.document->version != l.lastDocument->version);
        l.hasState = true;
        l.at = r.at;
        l.lastDocument = r.document;
        if (changed) l.onDocument({std::nullopt, r.document});
        return;
    }
    Read r = fetchQuery(*l.query);
    if (r.error) return;
    stamp(l.last, r.documents);
    const auto changes = QueryEngine::diff(l.last, r.documents);
    const bool first = !l.hasState;
    l.hasState = true;
    l.at = r.at;
    if (changes.isEmpty() && !first) return;
    l.onQuery({std::nullopt, r.documents}, changes);
    l.last = std::move(r.documents);
}

void RemoteStore::resync() {
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it)
        if (listeners_.contains(it.key())) refresh(**it);
}

void RemoteStore::applyChange(const StoreWire::Position& id, const QStringList& path, const std::optional<StoredDocument>& after) {
    const QStringList parent = path.mid(0, path.size() - 1);
    const QString docId = path.last();
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it) {
        Listener& l = **it;
        if (!listeners_.contains(it.key()) || !l.hasState || l.at.epoch != id.epoch || id.seq <= l.at.seq) continue;
        if (!l.query) {
            if (l.path != path) continue;
            std::optional<StoredDocument> now = after;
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
            stamp(old == l.last.end() ? std::nullopt : std::optional<StoredDocument>(*old), now);
        }
        if (!wasIn && !(now && QueryEngine::matches(*l.query, *now))) continue;
        auto updated = QueryEngine::update(*l.query, l.last, docId, now);
        if (!updated) {
            // The window lost a document: the service runs the query again.
            refresh(l);
            continue;
        }
        const auto changes = QueryEngine::diff(l.last, *updated);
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
    const auto prev = StoreWire::Position::fromString(body.value("prev").toString());
    switch (nextStep(cursor_, reset, *id, prev)) {
    case Step::skip: return;
    case Step::resync:
        cursor_ = *id;
        resync();
        break;
    case Step::apply: {
        cursor_ = *id;
        QStringList path;
        for (const QJsonValue& v : body.value("path").toArray()) path.append(v.toString());
        std::optional<StoredDocument> after;
        if (body.value("document").isObject()) after = StoreWire::decodeDocument(body.value("document").toObject());
        if (path.size() < 2 || (body.value("document").isObject() && !after)) {
            resync();
            break;
        }
        applyChange(*id, path, after);
        break;
    }
    }
    std::lock_guard lock(streamMutex_);
    resumeFrom_ = cursor_;
}

void RemoteStore::startStream() {
    if (streamThread_.joinable()) return;
    streamThread_ = std::thread([this] { runStream(); });
}

void RemoteStore::runStream() {
    const std::string path = "/store-v1/" + options_.projectID.toStdString() + "/changes";
    std::weak_ptr<RemoteStore> weak = weak_from_this();
    int waitMs = 100;
    for (;;) {
        ServiceClient::Headers headers;
        {
            std::lock_guard lock(streamMutex_);
            if (stopping_) return;
            if (resumeFrom_) headers.emplace_back("Last-Event-ID", resumeFrom_->toString().toStdString());
        }
        QByteArray buffer;
        bool connected = false;
        std::optional<int> retryMs;  // the wait a closing service asked for
        const QString token = this->token().value_or(QString());
        streamClient_->stream(path, token, headers, streamReadTimeoutSeconds, [&](const char* bytes, size_t size) {
            if (!connected) {
                connected = true;
                waitMs = 100;
                {
                    std::lock_guard lock(streamMutex_);
                    ++connections_;
                }
                // The service is back: what was kept goes now.
                queue_->async([weak] {
                    if (auto self = weak.lock(); self && !self->pending_.empty()) self->flush();
                });
            }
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
                    return false;
                }
                if (id.isEmpty()) continue;  // a heartbeat
                queue_->async([weak, type, id, data] {
                    if (auto self = weak.lock()) self->handleEvent(type, id, data);
                });
            }
            return buffer.size() <= maxEventBytes;
        });
        std::unique_lock lock(streamMutex_);
        if (streamWait_.wait_for(lock, std::chrono::milliseconds(retryMs.value_or(waitMs)), [this] { return stopping_; })) return;
        waitMs = std::min(waitMs * 2, maxReconnectWaitMs);
    }
}

}  // namespace platform::cloud
