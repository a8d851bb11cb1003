#pragma once
// Runs a query over the documents of its collection, and lists the changes
// between two results.

#include "platform/cloud/DocumentChange.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/StoredDocument.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <optional>

namespace platform::cloud::QueryEngine {

std::optional<platform::Error> validate(const QueryData& query);

// True when the document passes the filters and has every ordered field.
bool matches(const QueryData& query, const StoredDocument& document);

// The result of a valid query, in order.
QList<StoredDocument> run(const QueryData& query, const QHash<QString, StoredDocument>& documents);

// The result after one document changed (after: its new state, absent when
// deleted), worked out from the previous result; nullopt when the previous
// result cannot tell (a full window lost a document) and the query must run
// again.
std::optional<QList<StoredDocument>> update(const QueryData& query, const QList<StoredDocument>& before, const QString& id,
                                            const std::optional<StoredDocument>& after);

struct Change {
    DocumentChange::Type type;
    int oldIndex;
    int newIndex;
    const StoredDocument* document;  // in `now`, or in `before` when removed
};
QList<Change> diff(const QList<StoredDocument>& before, const QList<StoredDocument>& now);

}  // namespace platform::cloud::QueryEngine
