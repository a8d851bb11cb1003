/*
 * Keeps documents in one SQLite file, with index rows beside them that spare queries from reading
 * whole collections. A write goes through transaction and applyWrite, which change a document and
 * its index rows together and note the change in written_; after the commit, notify passes the
 * noted changes to listeners and write observers. runQuery either scans the collection or has the
 * missing index rows built and reads by SQL; indexedFields_ mirrors in memory which fields have
 * rows. The connection is opened without SQLite's own lock, so one thread at a time may use a
 * Store.
 */
#include "platform/cloud/Store.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/IndexKey.h"
#include "platform/cloud/IndexedQuery.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ValueCodec.h"
#include "platform/foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <unistd.h>

namespace platform::cloud {

// One registration of either sort: with query null it watches the document at path through
// onDocument, otherwise the collection at path through onQuery. last holds the result that the
// query listener was last given, the base for the next diff.
struct Store::Listener {
    QStringList path;  // the document, or the query's collection
    std::shared_ptr<const QueryData> query;
    DocumentListener onDocument;
    QueryListener onQuery;
    QList<StoredDocument> last;
};

namespace {

void bindValue(sqlite3_stmt* s, int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}
// An empty blob is bound as a zero-length blob, never as NULL.
void bindValue(sqlite3_stmt* s, int i, const QByteArray& blob) {
    sqlite3_bind_blob(s, i, blob.constData() ? blob.constData() : "", int(blob.size()), SQLITE_TRANSIENT);
}
void bindValue(sqlite3_stmt* s, int i, qint64 n) { sqlite3_bind_int64(s, i, n); }

// Resets a statement when the scope ends.
struct Statement {
    sqlite3_stmt* s;
    explicit Statement(sqlite3_stmt* s) : s(s) {}
    // Without the reset a cached statement would keep its read open and could not be bound again;
    // clearing the bindings also frees the values SQLite copied.
    ~Statement() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    template <class T>
    void bind(int i, const T& value) { bindValue(s, i, value); }
    QByteArray blob(int column) const {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column));
    }
    QString text(int column) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)), sqlite3_column_bytes(s, column));
    }
};

// For rooms/r1/messages/m1 this gives "rooms/r1/messages"; a path of one piece gives an empty
// string.
QString parentOf(const QStringList& path) { return path.mid(0, path.size() - 1).join(QLatin1Char('/')); }

// The version the index's rows and queries assume; older files are indexed at open.
// 2: only the fields a query has used are indexed (listed in indexed_fields).
constexpr int indexVersion = 2;

// How long (thousands of SQLite instructions, some thousand rows) a limited
// query walks its ordering before reading its filter's matches instead.
constexpr int walkBudget = 100;

bool stepDone(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

using Entries = QList<IndexKey::Entry>;

// writeEntries merges two lists in this order; entries equal under it are the same index row of a
// given document.
bool entryLess(const IndexKey::Entry& a, const IndexKey::Entry& b) {
    return std::tie(a.path, a.kind, a.key) < std::tie(b.path, b.kind, b.key);
}

// The document's index entries whose path keep accepts, sorted. No document means no entries,
// which lets a new or a deleted document go through the same merge as a changed one.
template <class Keep>
Entries sortedEntries(const QString& id, const std::optional<QVariantMap>& data, Keep&& keep) {
    if (!data) return {};
    Entries out = IndexKey::entriesOf(id, *data);
    out.removeIf([&](const IndexKey::Entry& e) { return !keep(e.path); });
    std::sort(out.begin(), out.end(), entryLess);
    return out;
}

platform::Error corrupt(const QStringList& path) {
    return makeCloudError(CloudErrorCode::dataLoss, QStringLiteral("stored document %1 is unreadable").arg(path.join(QLatin1Char('/'))));
}

std::mutex registryMutex;
// The references are weak, so the registry does not keep a store open: its connection closes with
// its last user.
QHash<QString, std::weak_ptr<Store>>& registry() {
    static QHash<QString, std::weak_ptr<Store>> stores;
    return stores;
}

}  // namespace

// Two opens of one absolute path share one Store, and with it the listeners and version numbers.
// The lock spans the construction too, so a second caller waits instead of making a second
// connection. A store that failed to open is shared as well and keeps its error until its users
// let go.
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

// Statements that were never prepared are null, which sqlite3_finalize accepts, so this also
// serves a store whose opening failed halfway.
Store::~Store() {
    for (sqlite3_stmt* s : {selectOne_, selectAll_, upsert_, remove_, begin_, commit_, rollback_, insertEntry_, removeEntry_, removeEntries_,
                            addIndexedField_})
        sqlite3_finalize(s);
    for (sqlite3_stmt* s : std::as_const(queries_)) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

// Stops at the first step that fails and sets openError_, leaving later statements null;
// readDocument, runQuery and transaction therefore check openError_ before they touch the
// database.
void Store::openDatabase(const QString& filePath) {
    // Only this user reads the store: the folder 0700, the file (and so the
    // -wal and -shm SQLite makes with its mode) 0600, also when they existed.
    makePrivateFolder(QFileInfo(filePath).absolutePath());
    for (const char* suffix : {"", "-wal", "-shm"}) tightenPrivateFile(filePath + QLatin1String(suffix));
    // Creating the file here fixes its mode before SQLite sees it; SQLite would create it with its
    // own default mode. A failure is not handled here, as sqlite3_open_v2 then reports it.
    if (const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) ::close(fd);
    const int rc = sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto failed = [&](const char* what) {
        openError_ = makeCloudError(CloudErrorCode::unavailable, QStringLiteral("cannot open %1 (%2: %3)")
                                        .arg(filePath, QString::fromLatin1(what), QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "no memory")));
    };
    if (rc != SQLITE_OK) return failed("open");
    sqlite3_busy_timeout(db_, 5000);
    // Runs at each open, hence IF NOT EXISTS. WAL lets other connections read during a write, and
    // FULL syncs the log at each commit. The primary key of field_index is also its reading order:
    // within one parent, path and kind, rows come sorted by key and then by idkey.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        // The index pages a query reads stay in memory (up to 32 MB).
        "PRAGMA cache_size=-32768;"
        "CREATE TABLE IF NOT EXISTS documents ("
        " parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
        " PRIMARY KEY (parent, id)) WITHOUT ROWID;"
        // One row per field value of each document (kind 0), per distinct
        // element of a list field (kind 1), and one for the id (empty path).
        "CREATE TABLE IF NOT EXISTS field_index ("
        " parent TEXT NOT NULL, path BLOB NOT NULL, kind INTEGER NOT NULL, key BLOB NOT NULL,"
        " idkey BLOB NOT NULL, id TEXT NOT NULL,"
        " PRIMARY KEY (parent, path, kind, key, idkey)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS field_index_by_document ON field_index (parent, id, path, kind);"
        // The fields of each collection that field_index covers besides the id;
        // a field gets its rows when a query first uses it.
        "CREATE TABLE IF NOT EXISTS indexed_fields ("
        " parent TEXT NOT NULL, path BLOB NOT NULL, PRIMARY KEY (parent, path)) WITHOUT ROWID;";
    if (sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return failed("setup");
    // BEGIN IMMEDIATE takes the write lock at the start, so a transaction that reads first and
    // writes later cannot fail halfway because another connection wrote in between. INSERT OR
    // IGNORE makes adding a row that exists a no-op.
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&selectOne_, "SELECT data FROM documents WHERE parent = ?1 AND id = ?2"},
        {&selectAll_, "SELECT id, data FROM documents WHERE parent = ?1"},
        {&upsert_, "INSERT INTO documents (parent, id, data) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (parent, id) DO UPDATE SET data = excluded.data"},
        {&remove_, "DELETE FROM documents WHERE parent = ?1 AND id = ?2"},
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
        {&insertEntry_, "INSERT OR IGNORE INTO field_index (parent, path, kind, key, idkey, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
        {&removeEntry_, "DELETE FROM field_index WHERE parent = ?1 AND path = ?2 AND kind = ?3 AND key = ?4 AND idkey = ?5"},
        {&removeEntries_, "DELETE FROM field_index WHERE parent = ?1 AND id = ?2"},
        {&addIndexedField_, "INSERT OR IGNORE INTO indexed_fields (parent, path) VALUES (?1, ?2)"},
    };
    for (const auto& [stmt, sql] : statements)
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) return failed("prepare");
    if (!buildIndex()) return failed("indexing");
}

// A file written before the index existed (or by an older index) gets its
// index built from the documents, once.
bool Store::buildIndex() {
    // user_version is 0 in a file that never set it, so a new file takes the full rebuild below,
    // over no documents.
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK) return false;
    const int current = sqlite3_step(version) == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_finalize(version);
    if (current < 0) return false;
    if (current >= indexVersion) return loadIndexedFields();
    // From here to the commit is one transaction, version number included: a failure leaves the
    // old version in place, and the next open tries again.
    if (!stepDone(begin_)) return false;
    bool ok;
    if (current == 1) {
        // Every field has its rows already: all of them stay indexed.
        ok = sqlite3_exec(db_, "INSERT OR IGNORE INTO indexed_fields SELECT DISTINCT parent, path FROM field_index WHERE path <> x''",
                          nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db_, ("PRAGMA user_version = " + QByteArray::number(indexVersion)).constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok || !stepDone(commit_)) {
            stepDone(rollback_);
            return false;
        }
        return loadIndexedFields();
    }
    // indexedFields_ is still empty while the store opens, so the writeEntries call below adds the
    // id rows and nothing more; field rows follow when a query asks for them.
    ok = sqlite3_exec(db_, "DELETE FROM field_index; DELETE FROM indexed_fields", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* all = nullptr;
    ok = ok && sqlite3_prepare_v2(db_, "SELECT parent, id, data FROM documents", -1, &all, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(all)) == SQLITE_ROW) {
        auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(all, c)), sqlite3_column_bytes(all, c)); };
        const QString parent = text(0), id = text(1);
        auto data = ValueCodec::decode(QByteArray(static_cast<const char*>(sqlite3_column_blob(all, 2)), sqlite3_column_bytes(all, 2)));
        if (!data) continue;  // unreadable: left out of queries, as the scan does
        ok = writeEntries(parent, id, std::nullopt, data);
    }
    sqlite3_finalize(all);
    ok = ok && rc == SQLITE_DONE &&
         sqlite3_exec(db_, ("PRAGMA user_version = " + QByteArray::number(indexVersion)).constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok || !stepDone(commit_)) {
        stepDone(rollback_);
        return false;
    }
    return loadIndexedFields();
}

// Fills the set that isIndexed asks instead of the table. A read that ends early returns false and
// so fails the opening.
bool Store::loadIndexedFields() {
    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT parent, path FROM indexed_fields", -1, &all, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW)
        indexedFields_.insert({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), sqlite3_column_bytes(all, 0)),
                               QByteArray(static_cast<const char*>(sqlite3_column_blob(all, 1)), sqlite3_column_bytes(all, 1))});
    sqlite3_finalize(all);
    return rc == SQLITE_DONE;
}

// The empty path stands for the document id, whose row is written with the document itself, so it
// counts as indexed without an entry in the set.
bool Store::isIndexed(const QString& parent, const QByteArray& path) const {
    return path.isEmpty() || indexedFields_.contains({parent, path});
}

// The fields `query` filters and orders on that have no index rows yet.
QSet<QByteArray> Store::unindexedFieldsOf(const QueryData& query) const {
    const QString parent = query.collection.join(QLatin1Char('/'));
    QSet<QByteArray> missing;
    auto need = [&](const FieldPath& f) {
        if (f.isDocumentId()) return;
        const QByteArray path = IndexKey::ofPath(f.segments());
        if (!isIndexed(parent, path)) missing.insert(path);
    };
    for (const QueryFilter& f : query.filters) need(f.field);
    for (const QueryOrder& o : query.orders) need(o.field);
    return missing;
}

// Gives the fields `query` filters and orders on their index rows, built
// from the collection's documents the first time a query uses them.
std::optional<platform::Error> Store::indexFieldsOf(const QueryData& query) {
    const QString parent = query.collection.join(QLatin1Char('/'));
    const QSet<QByteArray> missing = unindexedFieldsOf(query);
    if (missing.isEmpty()) return std::nullopt;

    // This BEGIN would fail inside an open transaction, so runQuery turns to a scan when fields
    // are missing during one.
    if (!stepDone(begin_)) return sqlError("starting to index");
    bool ok = true;
    {
        Statement all(selectAll_);
        all.bind(1, parent);
        int rc;
        while (ok && (rc = sqlite3_step(all.s)) == SQLITE_ROW) {
            const QString id = all.text(0);
            auto data = ValueCodec::decode(all.blob(1));
            if (!data) continue;  // unreadable: left out of queries, as the scan does
            // Inserted directly, past the isIndexed filter of writeEntries, which would still
            // reject these fields. Only the missing fields are kept, as the others have their
            // rows.
            ok = insertEntries(parent, id, sortedEntries(id, data, [&](const QByteArray& p) { return missing.contains(p); }));
        }
        ok = ok && rc == SQLITE_DONE;
    }
    for (auto it = missing.cbegin(); ok && it != missing.cend(); ++it) {
        Statement st(addIndexedField_);
        st.bind(1, parent);
        st.bind(2, *it);
        ok = sqlite3_step(st.s) == SQLITE_DONE;
    }
    if (!ok || !stepDone(commit_)) {
        // Made before the rollback, which replaces the connection's last error message.
        auto error = sqlError("indexing a field");
        stepDone(rollback_);
        return error;
    }
    // Only after the commit: listing a field whose rows were rolled back would make later queries
    // skip the build and miss documents.
    for (const QByteArray& path : std::as_const(missing)) indexedFields_.insert({parent, path});
    return std::nullopt;
}

std::optional<platform::Error> Store::sqlError(const char* what) const {
    return makeCloudError(CloudErrorCode::internal,
                          QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db_))));
}

// Returns the cached statement for this SQL text, or null when preparing fails. A full cache of 64
// is finalised as a whole, so a pointer from an earlier call must not be used after the next one;
// indexed is done with its first statement before it asks for a second.
sqlite3_stmt* Store::prepared(const QByteArray& sql) {
    if (sqlite3_stmt* s = queries_.value(sql)) return s;
    // Shapes are few; a caller making endless new ones only costs preparing.
    if (queries_.size() >= 64) {
        for (sqlite3_stmt* s : std::as_const(queries_)) sqlite3_finalize(s);
        queries_.clear();
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
    queries_.insert(sql, s);
    return s;
}

// Versions live in memory and are handed out by transaction, so a document that is deleted, or not
// written since the store opened, reads as 0.
quint64 Store::versionOf(const QString& parent, const QString& id) const {
    auto c = versions_.constFind(parent);
    return c == versions_.constEnd() ? 0 : c->value(id);
}

// Insert and delete number their first five parameters alike; the sixth, the plain id, exists in
// the insert only.
bool Store::applyEntry(sqlite3_stmt* s, const QString& parent, const QString& id, const QByteArray& idKey, const IndexKey::Entry& e) {
    Statement st(s);
    st.bind(1, parent);
    st.bind(2, e.path);
    st.bind(3, qint64(e.kind));
    st.bind(4, e.key);
    st.bind(5, idKey);
    if (s == insertEntry_) st.bind(6, id);
    return sqlite3_step(s) == SQLITE_DONE;
}

bool Store::insertEntries(const QString& parent, const QString& id, const QList<IndexKey::Entry>& entries) {
    const QByteArray idKey = IndexKey::ofValue(id);
    for (const IndexKey::Entry& e : entries)
        if (!applyEntry(insertEntry_, parent, id, idKey, e)) return false;
    return true;
}

// Brings the index rows of one document from its old data to its new; only
// rows that differ are written, of the indexed fields only.
bool Store::writeEntries(const QString& parent, const QString& id, const std::optional<QVariantMap>& before,
                         const std::optional<QVariantMap>& after) {
    auto indexed = [&](const QByteArray& path) { return isIndexed(parent, path); };
    const Entries old = sortedEntries(id, before, indexed), now = sortedEntries(id, after, indexed);
    const QByteArray idKey = IndexKey::ofValue(id);
    // Merges two sorted lists. From {a: 1, b: 2} to {a: 1, b: 3}, with both fields indexed, a is
    // equal and skipped, the old row of b is removed and the new one inserted. With before null
    // the new entries are all inserted; with after null the old ones are all removed.
    qsizetype i = 0, j = 0;
    while (i < old.size() || j < now.size()) {
        if (j == now.size() || (i < old.size() && entryLess(old[i], now[j]))) {
            if (!applyEntry(removeEntry_, parent, id, idKey, old[i++])) return false;
        } else if (i == old.size() || entryLess(now[j], old[i])) {
            if (!applyEntry(insertEntry_, parent, id, idKey, now[j++])) return false;
        } else {
            ++i, ++j;
        }
    }
    return true;
}

// A missing document is neither an error nor a value: both parts of the result stay empty. An
// unreadable one gives dataLoss, which applyWrite tells apart from other failures. The path must
// hold at least one piece.
Store::DocumentResult Store::readDocument(const QStringList& path) {
    if (openError_) return {openError_, std::nullopt};
    const QString parent = parentOf(path), id = path.last();
    Statement st(selectOne_);
    st.bind(1, parent);
    st.bind(2, id);
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return {sqlError("reading a document"), std::nullopt};
    auto data = ValueCodec::decode(st.blob(0));
    if (!data) return {corrupt(path), std::nullopt};
    return {std::nullopt, StoredDocument{id, std::move(*data), versionOf(parent, id)}};
}

Store::QueryResult Store::runQuery(const QueryData& query, QueryPath path) {
    if (openError_) return {openError_, {}};
    if (auto invalid = QueryEngine::validate(query)) return {invalid, {}};
    // Index rows are not built inside a transaction, which may be undone.
    if (written_ && !unindexedFieldsOf(query).isEmpty()) path = QueryPath::scan;
    return path == QueryPath::scan ? scan(query) : indexed(query);
}

// Decodes the whole collection and leaves the query itself to QueryEngine, so the cost grows with
// the collection and not with the result. A document that does not decode is skipped, and the
// query still succeeds.
Store::QueryResult Store::scan(const QueryData& query) {
    const QString parent = query.collection.join(QLatin1Char('/'));
    QHash<QString, StoredDocument> documents;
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
        documents.insert(id, StoredDocument{id, std::move(*data), versionOf(parent, id)});
    }
    if (rc != SQLITE_DONE) return {sqlError("reading a collection"), {}};
    return {std::nullopt, QueryEngine::run(query, documents)};
}

Store::QueryResult Store::indexed(const QueryData& query) {
    if (auto error = indexFieldsOf(query)) return {error, {}};
    const QString parent = query.collection.join(QLatin1Char('/'));
    auto statement = [&](const IndexedQuery::Statement& q) -> sqlite3_stmt* {
        sqlite3_stmt* s = prepared(q.sql);
        if (!s) return nullptr;
        // SQLite numbers parameters from 1, the list from 0; std::visit picks the bindValue
        // overload for the type each binding holds.
        for (qsizetype i = 0; i < q.bindings.size(); ++i)
            std::visit([&](const auto& v) { bindValue(s, int(i + 1), v); }, q.bindings[i]);
        return s;
    };
    // rc goes back to the caller beside the result, because an interrupted walk must be told from
    // a real failure.
    auto fetch = [&](const IndexedQuery::Statement& q, int& rc) {
        QueryResult result;
        sqlite3_stmt* s = statement(q);
        if (!s) {
            rc = SQLITE_ERROR;
            return QueryResult{sqlError("preparing a query"), {}};
        }
        Statement st(s);
        if (query.limit > 0) result.documents.reserve(query.limit);
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const QString id = st.text(0);
            // Decoded in place: the bytes stay valid until the next step.
            auto data = ValueCodec::decode(QByteArray::fromRawData(static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1)));
            if (!data) {
                qWarning("cloud store: skipping an unreadable stored document");
                continue;
            }
            result.documents.append(StoredDocument{id, std::move(*data), versionOf(parent, id)});
        }
        // Rows read before the failure are dropped, so that part of a result is not taken for the
        // whole.
        if (rc != SQLITE_DONE) result = {sqlError("running a query"), {}};
        return result;
    };
    int rc;
    const std::optional<qsizetype> filter = IndexedQuery::mostSelectiveFilter(query);
    // The walk is tried only when there is a choice: without a filter there is no other plan,
    // without an order nothing to walk, and without a limit no early stop.
    if (filter && !query.orders.isEmpty() && query.limit > 0) {
        // Walking the ordering stops after a page when many documents pass
        // the filters. When it reads on and on (few pass), reading the
        // filter's matches and sorting them is quicker: it stops and that runs.
        int ticks = 0;
        // SQLite calls this about every 1000 instructions. Calls 1 to 100 return 0 and let it go
        // on; call 101 returns 1, and the step ends with SQLITE_INTERRUPT.
        sqlite3_progress_handler(db_, 1000, [](void* n) { return ++*static_cast<int*>(n) > walkBudget ? 1 : 0; }, &ticks);
        QueryResult walked = fetch(IndexedQuery::select(query, std::nullopt), rc);
        // Removed before anything else runs: the handler points at the local ticks, and it would
        // cut the second query short too.
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        if (rc != SQLITE_INTERRUPT) return walked;
    }
    return fetch(IndexedQuery::select(query, filter), rc);
}

// Inside a transaction body the write joins that transaction, and its error undoes the rest only
// if the body returns it. Outside, it gets a transaction of its own.
std::optional<platform::Error> Store::write(const QStringList& path, const DocumentWrite& write) {
    if (written_) return applyWrite(path, write);
    return transaction([&] { return applyWrite(path, write); });
}

// The first failing write ends the batch and undoes the earlier ones. Inside an open transaction
// the batch is refused with failedPrecondition, as transactions do not nest.
std::optional<platform::Error> Store::writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) {
    return transaction([&]() -> std::optional<platform::Error> {
        for (const auto& [path, w] : writes)
            if (auto error = applyWrite(path, w)) return error;
        return std::nullopt;
    });
}

std::optional<platform::Error> Store::transaction(const std::function<std::optional<platform::Error>()>& body) {
    if (openError_) return openError_;
    if (written_) return makeCloudError(CloudErrorCode::failedPrecondition, QStringLiteral("a transaction is open already"));
    if (!stepDone(begin_)) return sqlError("starting a write");
    written_.emplace();
    auto error = body();
    if (!error && !stepDone(commit_)) error = sqlError("keeping the writes");
    // Taken out and reset before the listeners run, so that a listener may write: its write then
    // starts a new transaction instead of joining one that is over.
    const QList<Written> written = std::move(*written_);
    written_.reset();
    if (error) {
        stepDone(rollback_);
        return error;
    }
    // A document written twice in one transaction has two entries here, so it gets two versions
    // and two notify calls, in the order of the writes.
    for (const Written& w : written) {
        std::optional<StoredDocument> after;
        if (w.after) {
            after = StoredDocument{w.id, *w.after, nextVersion_++};
            versions_[w.parent].insert(w.id, after->version);
        } else if (auto c = versions_.find(w.parent); c != versions_.end()) {
            c->remove(w.id);
        }
        notify(w.path, w.before, after);
    }
    return std::nullopt;
}

// One write inside the open transaction.
std::optional<platform::Error> Store::applyWrite(const QStringList& path, const DocumentWrite& write) {
    // Read inside the transaction, so it sees the earlier writes of the same batch.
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
    // A write skipped here gets no new version and wakes no listener. Deleting a missing document
    // ends here, since neither side has a value; a document whose old data is unreadable goes on,
    // so that it is really replaced or removed.
    if (!current.error && before.has_value() == result.document.has_value() && (!before || encoded == ValueCodec::encode(*before)))
        return std::nullopt;

    // Indexed and handed on as stored: text is kept as UTF-8, which a lone
    // surrogate does not survive.
    const QString parent = parentOf(path), id = QString::fromUtf8(path.last().toUtf8());
    std::optional<QVariantMap> stored;
    if (result.document) stored = ValueCodec::decode(encoded);
    // The document and its index rows together.
    bool ok;
    {
        Statement st(result.document ? upsert_ : remove_);
        st.bind(1, parent);
        st.bind(2, id);
        if (result.document) st.bind(3, encoded);
        ok = sqlite3_step(st.s) == SQLITE_DONE;
    }
    // writeEntries cannot do this, as it works out the rows to remove from the old data.
    if (ok && current.error) {
        // The old data is unreadable: drop whatever rows it had.
        Statement st(removeEntries_);
        st.bind(1, parent);
        st.bind(2, id);
        ok = sqlite3_step(st.s) == SQLITE_DONE;
    }
    ok = ok && writeEntries(parent, id, current.error ? std::nullopt : before, stored);
    if (!ok) return sqlError(result.document ? "writing a document" : "deleting a document");
    // Only noted here; transaction announces it once the commit has succeeded.
    written_->append(Written{path, parent, id, current.document, stored});
    return std::nullopt;
}

void Store::notify(const QStringList& path, const std::optional<StoredDocument>& before, const std::optional<StoredDocument>& after) {
    const QStringList parent = path.mid(0, path.size() - 1);
    const QString id = path.last();
    // Listeners may remove listeners: walk a copy.
    const auto listeners = listeners_;
    // The copy holds shared pointers, so a listener that removes itself stays alive until its
    // callback returns; the contains check passes over one that an earlier callback removed.
    for (auto it = listeners.constBegin(); it != listeners.constEnd(); ++it) {
        Listener& l = **it;
        if (!listeners_.contains(it.key())) continue;
        if (!l.query) {
            if (l.path == path) l.onDocument({std::nullopt, after});
            continue;
        }
        // Only direct children of the query's collection count: a write to rooms/r1/messages/m1
        // reaches queries on rooms/r1/messages, not those on rooms.
        if (l.path != parent) continue;
        // A document that was not in the last result and does not match now cannot alter it, so
        // the query is left alone. One that was in it goes on even when it no longer matches or is
        // gone, so that it can be taken out.
        const bool wasIn = before && std::any_of(l.last.begin(), l.last.end(), [&](const StoredDocument& d) { return d.id == id; });
        if (!wasIn && !(after && QueryEngine::matches(*l.query, *after))) continue;
        QueryResult result;
        // Works from the last result and the one changed document; when that yields nothing, the
        // query runs again in full.
        if (auto updated = QueryEngine::update(*l.query, l.last, id, after)) {
            result.documents = std::move(*updated);
        } else {
            result = runQuery(*l.query);
            // The listener hears of the error once and is then dropped, so it gets no further
            // calls.
            if (result.error) {
                l.onQuery(result, {});
                listeners_.remove(it.key());
                continue;
            }
        }
        const auto changes = QueryEngine::diff(l.last, result.documents);
        if (changes.isEmpty()) continue;
        l.onQuery(result, changes);
        // last must follow what the listener was told, or the next diff would repeat or lose
        // changes. It is moved only after the callback has used result.
        l.last = std::move(result.documents);
    }
    // Observers come after the listeners and hear of each written document, with after empty for a
    // deletion.
    const auto observers = writeObservers_;
    for (auto it = observers.constBegin(); it != observers.constEnd(); ++it)
        if (writeObservers_.contains(it.key())) it.value()(path, after);
}

// The listener gets the current state at once, before it is registered. If that read fails it is
// told the error, nothing is registered and 0 is returned; a missing document is no error and can
// be watched.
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

// The first call lists the whole result as changes against an empty one. That result becomes last,
// so later changes are measured from it. A failed query registers nothing and returns 0.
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

// Draws on the same counter as the listeners, but the two tables are separate: an id must go back
// to the matching remove method.
quint64 Store::addWriteObserver(WriteObserver observer) {
    const quint64 id = nextListenerId_++;
    writeObservers_.insert(id, std::move(observer));
    return id;
}

void Store::removeWriteObserver(quint64 id) { writeObservers_.remove(id); }

}  // namespace platform::cloud
