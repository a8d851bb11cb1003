#pragma once
// The documents of one database file: one SQLite connection, used only on
// the store's serial queue. Beside each document the file keeps an index of
// the values of the fields queries have used, which queries read. Listeners are evaluated on the
// queue after each write. Every member except open() and queue() runs on queue(); the
// connection is opened before the store is shared.

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/IndexKey.h"
#include "platform/cloud/QueryEngine.h"
#include "platform/cloud/StoredDocument.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::cloud {

class Store {
public:
    // One store per file in the process.
    static std::shared_ptr<Store> open(const QString& filePath);
    ~Store();

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    struct DocumentResult {
        std::optional<platform::Error> error;
        std::optional<StoredDocument> document;  // absent: no such document
    };
    struct QueryResult {
        std::optional<platform::Error> error;
        QList<StoredDocument> documents;
    };

    // indexed reads the field index; scan decodes every document of the
    // collection and sorts them in memory. Both give the same result.
    enum class QueryPath { indexed, scan };

    DocumentResult readDocument(const QStringList& path);
    QueryResult runQuery(const QueryData& query, QueryPath path = QueryPath::indexed);
    std::optional<platform::Error> write(const QStringList& path, const DocumentWrite& write);

    // Each listener is called on the queue: at once with the current state,
    // then after every write that changes its result. After an error it is
    // dropped.
    using DocumentListener = std::function<void(const DocumentResult&)>;
    using QueryListener = std::function<void(const QueryResult&, const QList<QueryEngine::Change>&)>;
    quint64 addDocumentListener(const QStringList& path, DocumentListener listener);
    quint64 addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener);
    void removeListener(quint64 id);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

private:
    explicit Store(const QString& filePath);
    struct Listener;
    void openDatabase(const QString& filePath);
    bool buildIndex();
    std::optional<platform::Error> sqlError(const char* what) const;
    sqlite3_stmt* prepared(const QByteArray& sql);
    QueryResult scan(const QueryData& query);
    QueryResult indexed(const QueryData& query);
    bool loadIndexedFields();
    bool isIndexed(const QString& parent, const QByteArray& path) const;
    std::optional<platform::Error> indexFieldsOf(const QueryData& query);
    bool applyEntry(sqlite3_stmt* s, const QString& parent, const QString& id, const QByteArray& idKey, const IndexKey::Entry& e);
    bool insertEntries(const QString& parent, const QString& id, const QList<IndexKey::Entry>& entries);
    bool writeEntries(const QString& parent, const QString& id, const std::optional<QVariantMap>& before,
                      const std::optional<QVariantMap>& after);
    quint64 versionOf(const QString& parent, const QString& id) const;
    void notify(const QStringList& path, const std::optional<StoredDocument>& before, const std::optional<StoredDocument>& after);

    std::shared_ptr<platform::DispatchQueue> queue_;
    sqlite3* db_ = nullptr;
    std::optional<platform::Error> openError_;
    sqlite3_stmt* selectOne_ = nullptr;
    sqlite3_stmt* selectAll_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* insertEntry_ = nullptr;
    sqlite3_stmt* removeEntry_ = nullptr;
    sqlite3_stmt* removeEntries_ = nullptr;
    sqlite3_stmt* addIndexedField_ = nullptr;
    // (collection, field path) pairs with index rows; the id always has them.
    QSet<QPair<QString, QByteArray>> indexedFields_;
    QHash<QByteArray, sqlite3_stmt*> queries_;  // by SQL text, which depends on the query's shape only
    // Documents written since the store opened; the others are at version 0.
    QHash<QString, QHash<QString, quint64>> versions_;
    QHash<quint64, std::shared_ptr<Listener>> listeners_;
    quint64 nextListenerId_ = 1;
    quint64 nextVersion_ = 1;
};

}  // namespace platform::cloud
