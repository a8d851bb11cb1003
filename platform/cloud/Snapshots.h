/*
 * Stateless functions between the store's own types and those that callers get; the path checks
 * take segments as splitPath() gives them.
 */
#pragma once
// Turning stored documents into the public snapshots, and handing results
// to the main queue.

#include "platform/cloud/QueryEngine.h"
#include "platform/cloud/QuerySnapshot.h"

#include <functional>

namespace platform::cloud::Snapshots {

void onMain(std::function<void()> block);

QStringList splitPath(const QString& path);
bool isValidDocumentPath(const QStringList& segments);
bool isValidCollectionPath(const QStringList& segments);

// The collection path comes without the document's ID, which is added from stored.
DocumentSnapshot document(const std::shared_ptr<Database>& database, const QStringList& collection, const StoredDocument& stored,
                          const SnapshotMetadata& metadata = {});
DocumentSnapshot missing(const DocumentReference& reference, const SnapshotMetadata& metadata = {});
// A newIndex of zero or more must be an index into documents.
QuerySnapshot query(const Query& query, const QList<StoredDocument>& documents, const QList<QueryEngine::Change>& changes,
                    const SnapshotMetadata& metadata = {});

}  // namespace platform::cloud::Snapshots
