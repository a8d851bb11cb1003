#pragma once
// The documents of one database file: one SQLite connection, used only on
// the store's serial queue, with the collections that queries have read
// kept decoded in memory. Listeners are evaluated on the queue after each
// write. Every member except open() and queue() runs on queue(); the
// connection is opened before the store is shared.

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryEngine.h"
#include "platform/cloud/StoredDocument.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QHash>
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

    DocumentResult readDocument(const QStringList& path);
    QueryResult runQuery(const QueryData& query);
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
    struct Collection;
    struct Listener;
    void openDatabase(const QString& filePath);
    std::optional<platform::Error> sqlError(const char* what) const;
    Collection* collection(const QString& parent, std::optional<platform::Error>& error);
    void notify(const QStringList& path, const std::optional<StoredDocument>& before, const std::optional<StoredDocument>& after);

    std::shared_ptr<platform::DispatchQueue> queue_;
    sqlite3* db_ = nullptr;
    std::optional<platform::Error> openError_;
    sqlite3_stmt* selectOne_ = nullptr;
    sqlite3_stmt* selectAll_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    QHash<QString, std::shared_ptr<Collection>> collections_;
    QHash<quint64, std::shared_ptr<Listener>> listeners_;
    quint64 nextListenerId_ = 1;
    quint64 nextVersion_ = 1;
};

}  // namespace platform::cloud
