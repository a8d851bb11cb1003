#pragma once
// Where a database's documents come from: the store on this machine's file,
// or a backend service over the network. Every member except queue() runs
// on queue(), which may block there (the network's calls do, with
// time-outs).

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryEngine.h"
#include "platform/cloud/SnapshotMetadata.h"
#include "platform/cloud/StoredDocument.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform::cloud {

class DocumentSource {
public:
    virtual ~DocumentSource() = default;

    virtual const std::shared_ptr<platform::DispatchQueue>& queue() const = 0;

    struct DocumentResult {
        DocumentResult() = default;
        DocumentResult(std::optional<platform::Error> e, std::optional<StoredDocument> d, SnapshotMetadata m = {})
            : error(std::move(e)), document(std::move(d)), metadata(m) {}
        std::optional<platform::Error> error;
        std::optional<StoredDocument> document;  // absent: no such document
        SnapshotMetadata metadata;
    };
    struct QueryResult {
        QueryResult() = default;
        QueryResult(std::optional<platform::Error> e, QList<StoredDocument> d, SnapshotMetadata m = {})
            : error(std::move(e)), documents(std::move(d)), metadata(m) {}
        std::optional<platform::Error> error;
        QList<StoredDocument> documents;
        SnapshotMetadata metadata;
    };

    virtual DocumentResult readDocument(const QStringList& path) = 0;
    virtual QueryResult runQuery(const QueryData& query) = 0;
    virtual std::optional<platform::Error> write(const QStringList& path, const DocumentWrite& write) = 0;
    // The writes in order, none of them interleaved with another writer's;
    // the first failure stops the rest.
    virtual std::optional<platform::Error> writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) {
        for (const auto& [path, w] : writes)
            if (auto error = write(path, w)) return error;
        return std::nullopt;
    }

    // Hands a write over from any thread; `done` runs on queue() with what
    // write() answers. `owner` (this source) is held until then. A source
    // that keeps writes on disk keeps it at once, not behind the work
    // waiting on queue().
    using WriteDone = std::function<void(const std::optional<platform::Error>&)>;
    virtual void submit(std::shared_ptr<DocumentSource> owner, QStringList path, DocumentWrite w, WriteDone done) {
        queue()->async([owner = std::move(owner), path = std::move(path), w = std::move(w), done = std::move(done)] {
            const auto error = owner->write(path, w);
            if (done) done(error);
        });
    }

    // Each listener is called on the queue: at once with the current state,
    // then after every write that changes its result. After an error it is
    // dropped.
    using DocumentListener = std::function<void(const DocumentResult&)>;
    using QueryListener = std::function<void(const QueryResult&, const QList<QueryEngine::Change>&)>;
    virtual quint64 addDocumentListener(const QStringList& path, DocumentListener listener) = 0;
    virtual quint64 addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) = 0;
    virtual void removeListener(quint64 id) = 0;
};

}  // namespace platform::cloud
