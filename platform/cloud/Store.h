#pragma once
// The documents of one database file: one SQLite connection, used only on
// the store's serial queue. Beside each document the file keeps an index of
// the values of the fields queries have used, which queries read. Listeners are evaluated on the
// queue after each write. Every member except open() and queue() runs on queue(); the
// connection is opened before the store is shared.

#include "platform/cloud/DocumentSource.h"
#include "platform/cloud/IndexKey.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::cloud {

class Store : public DocumentSource {
public:
    // One store per file in the process.
    static std::shared_ptr<Store> open(const QString& filePath);
    ~Store();

    const std::shared_ptr<platform::DispatchQueue>& queue() const override { return queue_; }

    // indexed reads the field index; scan decodes every document of the
    // collection and sorts them in memory. Both give the same result.
    enum class QueryPath { indexed, scan };

    DocumentResult readDocument(const QStringList& path) override;
    QueryResult runQuery(const QueryData& query) override { return runQuery(query, QueryPath::indexed); }
    QueryResult runQuery(const QueryData& query, QueryPath path);
    std::optional<platform::Error> write(const QStringList& path, const DocumentWrite& write) override;
    // The writes in one transaction: all of them are kept, or none.
    std::optional<platform::Error> writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) override;
    // Runs body in one transaction of the file: what it reads no other
    // writer (nor process) changes before it ends, and its writes are kept
    // together when it answers no error, else none of them is. Listeners
    // hear of the writes once they are kept. Not nested.
    std::optional<platform::Error> transaction(const std::function<std::optional<platform::Error>()>& body);

    quint64 addDocumentListener(const QStringList& path, DocumentListener listener) override;
    quint64 addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) override;
    void removeListener(quint64 id) override;

    // Told of every write that changed a document (after: its new state,
    // absent when deleted), on the queue, after the listeners.
    using WriteObserver = std::function<void(const QStringList& path, const std::optional<StoredDocument>& after)>;
    quint64 addWriteObserver(WriteObserver observer);
    void removeWriteObserver(quint64 id);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

private:
    explicit Store(const QString& filePath);
    struct Listener;
    // A document a transaction changed.
    struct Written {
        QStringList path;
        QString parent, id;  // as stored
        std::optional<StoredDocument> before;
        std::optional<QVariantMap> after;
    };
    void openDatabase(const QString& filePath);
    bool buildIndex();
    std::optional<platform::Error> sqlError(const char* what) const;
    sqlite3_stmt* prepared(const QByteArray& sql);
    QueryResult scan(const QueryData& query);
    QueryResult indexed(const QueryData& query);
    bool loadIndexedFields();
    bool isIndexed(const QString& parent, const QByteArray& path) const;
    QSet<QByteArray> unindexedFieldsOf(const QueryData& query) const;
    std::optional<platform::Error> indexFieldsOf(const QueryData& query);
    std::optional<platform::Error> applyWrite(const QStringList& path, const DocumentWrite& write);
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
    QHash<quint64, WriteObserver> writeObservers_;
    // The writes of the open transaction, told once it is kept; none: no transaction.
    std::optional<QList<Written>> written_;
    quint64 nextListenerId_ = 1;
    quint64 nextVersion_ = 1;
};

}  // namespace platform::cloud
