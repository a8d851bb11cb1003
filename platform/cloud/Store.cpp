#include "platform/cloud/Store.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/ValueCodec.h"
#include "platform/foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <sqlite3.h>

namespace platform::cloud {

struct Store::Collection {
    QHash<QString, StoredDocument> documents;
};

struct Store::Listener {
    QStringList path;  // the document, or the query's collection
    std::shared_ptr<const QueryData> query;
    DocumentListener onDocument;
    QueryListener onQuery;
    QList<StoredDocument> last;
};

namespace {

// Resets a statement when the scope ends.
struct Statement {
    sqlite3_stmt* s;
    explicit Statement(sqlite3_stmt* s) : s(s) {}
    ~Statement() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    void bind(int i, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const QByteArray& blob) { sqlite3_bind_blob(s, i, blob.constData(), int(blob.size()), SQLITE_TRANSIENT); }
    QByteArray blob(int column) const {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column));
    }
    QString text(int column) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)), sqlite3_column_bytes(s, column));
    }
};

QString parentOf(const QStringList& path) { return path.mid(0, path.size() - 1).join(QLatin1Char('/')); }

platform::Error corrupt(const QStringList& path) {
    return makeCloudError(CloudErrorCode::dataLoss, QStringLiteral("stored document %1 is unreadable").arg(path.join(QLatin1Char('/'))));
}

std::mutex registryMutex;
QHash<QString, std::weak_ptr<Store>>& registry() {
    static QHash<QString, std::weak_ptr<Store>> stores;
    return stores;
}

}  // namespace

std::shared_ptr<Store> Store::open(const QString& filePath) {
    const QString key = QFileInfo(filePath).absoluteFilePath();
    std::lock_guard lock(registryMutex);
    if (auto existing = registry().value(key).lock()) return existing;
    std::shared_ptr<Store> store(new Store(key));
    registry().insert(key, store);
    return store;
}

Store::Store(const QString& filePath) : queue_(platform::DispatchQueue::serial(QStringLiteral("platform.cloud.store"))) {
    openDatabase(filePath);
}

Store::~Store() {
    for (sqlite3_stmt* s : {selectOne_, selectAll_, upsert_, remove_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

void Store::openDatabase(const QString& filePath) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    const int rc = sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto failed = [&](const char* what) {
        openError_ = makeCloudError(CloudErrorCode::unavailable, QStringLiteral("cannot open %1 (%2: %3)")
                                        .arg(filePath, QString::fromLatin1(what), QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "no memory")));
    };
    if (rc != SQLITE_OK) return failed("open");
    sqlite3_busy_timeout(db_, 5000);
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "CREATE TABLE IF NOT EXISTS documents ("
        " parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
        " PRIMARY KEY (parent, id)) WITHOUT ROWID;";
    if (sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return failed("setup");
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&selectOne_, "SELECT data FROM documents WHERE parent = ?1 AND id = ?2"},
        {&selectAll_, "SELECT id, data FROM documents WHERE parent = ?1"},
        {&upsert_, "INSERT INTO documents (parent, id, data) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (parent, id) DO UPDATE SET data = excluded.data"},
        {&remove_, "DELETE FROM documents WHERE parent = ?1 AND id = ?2"},
    };
    for (const auto& [stmt, sql] : statements)
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) return failed("prepare");
}

std::optional<platform::Error> Store::sqlError(const char* what) const {
    return makeCloudError(CloudErrorCode::internal,
                          QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db_))));
}

Store::Collection* Store::collection(const QString& parent, std::optional<platform::Error>& error) {
    if (auto c = collections_.value(parent)) return c.get();
    auto c = std::make_shared<Collection>();
    Statement st(selectAll_);
    st.bind(1, parent);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        const QString id = st.text(0);
        auto data = ValueCodec::decode(st.blob(1));
        if (!data) {
            qWarning("cloud store: skipping an unreadable stored document");
            continue;
        }
        c->documents.insert(id, StoredDocument{id, std::move(*data), nextVersion_++});
    }
    if (rc != SQLITE_DONE) {
        error = sqlError("reading a collection");
        return nullptr;
    }
    collections_.insert(parent, c);
    return c.get();
}

Store::DocumentResult Store::readDocument(const QStringList& path) {
    if (openError_) return {openError_, std::nullopt};
    const QString parent = parentOf(path), id = path.last();
    if (auto c = collections_.value(parent)) {
        auto it = c->documents.constFind(id);
        return {std::nullopt, it == c->documents.constEnd() ? std::nullopt : std::optional(*it)};
    }
    Statement st(selectOne_);
    st.bind(1, parent);
    st.bind(2, id);
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return {sqlError("reading a document"), std::nullopt};
    auto data = ValueCodec::decode(st.blob(0));
    if (!data) return {corrupt(path), std::nullopt};
    return {std::nullopt, StoredDocument{id, std::move(*data), 0}};
}

Store::QueryResult Store::runQuery(const QueryData& query) {
    if (openError_) return {openError_, {}};
    if (auto invalid = QueryEngine::validate(query)) return {invalid, {}};
    std::optional<platform::Error> error;
    Collection* c = collection(query.collection.join(QLatin1Char('/')), error);
    if (!c) return {error, {}};
    return {std::nullopt, QueryEngine::run(query, c->documents)};
}

std::optional<platform::Error> Store::write(const QStringList& path, const DocumentWrite& write) {
    const DocumentResult current = readDocument(path);
    // A set that replaces the document does not need the unreadable old one.
    const bool replaces = write.kind == DocumentWrite::Kind::remove ||
                          (write.kind == DocumentWrite::Kind::set && !write.options.isMerge());
    if (current.error && !(replaces && current.error->code == rawValue(CloudErrorCode::dataLoss))) return current.error;

    std::optional<QVariantMap> before;
    if (current.document) before = current.document->data;
    const DocumentWrite::Result result = write.apply(before, platform::Clock::shared().currentDate().toUTC());
    if (result.error) return result.error;
    // Unchanged only when identical, types included: QVariant's == takes 1,
    // 1.0, true and "1" for one value.
    const QByteArray encoded = result.document ? ValueCodec::encode(*result.document) : QByteArray();
    if (!current.error && before.has_value() == result.document.has_value() && (!before || encoded == ValueCodec::encode(*before)))
        return std::nullopt;

    const QString parent = parentOf(path), id = path.last();
    if (result.document) {
        Statement st(upsert_);
        st.bind(1, parent);
        st.bind(2, id);
        st.bind(3, encoded);
        if (sqlite3_step(st.s) != SQLITE_DONE) return sqlError("writing a document");
    } else {
        Statement st(remove_);
        st.bind(1, parent);
        st.bind(2, id);
        if (sqlite3_step(st.s) != SQLITE_DONE) return sqlError("deleting a document");
    }

    std::optional<StoredDocument> after;
    if (result.document) after = StoredDocument{id, *result.document, nextVersion_++};
    if (auto c = collections_.value(parent)) {
        if (after) c->documents.insert(id, *after);
        else c->documents.remove(id);
    }
    notify(path, current.document, after);
    return std::nullopt;
}

void Store::notify(const QStringList& path, const std::optional<StoredDocument>& before, const std::optional<StoredDocument>& after) {
    const QStringList parent = path.mid(0, path.size() - 1);
    const QString id = path.last();
    // Listeners may remove listeners: walk a copy.
    const auto listeners = listeners_;
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it) {
        Listener& l = **it;
        if (!listeners_.contains(it.key())) continue;
        if (!l.query) {
            if (l.path == path) l.onDocument({std::nullopt, after});
            continue;
        }
        if (l.path != parent) continue;
        const bool wasIn = before && std::any_of(l.last.begin(), l.last.end(), [&](const StoredDocument& d) { return d.id == id; });
        if (!wasIn && !(after && QueryEngine::matches(*l.query, *after))) continue;
        QueryResult result;
        if (auto updated = QueryEngine::update(*l.query, l.last, id, after)) {
            result.documents = std::move(*updated);
        } else {
            result = runQuery(*l.query);
            if (result.error) {
                l.onQuery(result, {});
                listeners_.remove(it.key());
                continue;
            }
        }
        const auto changes = QueryEngine::diff(l.last, result.documents);
        if (changes.isEmpty()) continue;
        l.onQuery(result, changes);
        l.last = std::move(result.documents);
    }
}

quint64 Store::addDocumentListener(const QStringList& path, DocumentListener listener) {
    const DocumentResult first = readDocument(path);
    listener(first);
    if (first.error) return 0;
    auto l = std::make_shared<Listener>();
    l->path = path;
    l->onDocument = std::move(listener);
    const quint64 id = nextListenerId_++;
    listeners_.insert(id, l);
    return id;
}

quint64 Store::addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) {
    QueryResult first = runQuery(*query);
    listener(first, first.error ? QList<QueryEngine::Change>() : QueryEngine::diff({}, first.documents));
    if (first.error) return 0;
    auto l = std::make_shared<Listener>();
    l->path = query->collection;
    l->query = std::move(query);
    l->onQuery = std::move(listener);
    l->last = std::move(first.documents);
    const quint64 id = nextListenerId_++;
    listeners_.insert(id, l);
    return id;
}

void Store::removeListener(quint64 id) { listeners_.remove(id); }

}  // namespace platform::cloud
