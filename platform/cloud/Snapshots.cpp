/*
 * Makes snapshots from stored documents and checks the shape of paths. query() first makes the
 * snapshots of the whole result and then lets its changes refer to them by index, so both lists
 * must come from the same result.
 */
#include "platform/cloud/Snapshots.h"

#include "platform/cloud/QueryData.h"
#include "platform/foundation/DispatchQueue.h"

namespace platform::cloud::Snapshots {

void onMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

// Empty pieces are kept, "a//b" giving three and "" giving one, so that segmentsValid() can refuse
// them.
QStringList splitPath(const QString& path) { return path.split(QLatin1Char('/')); }

static bool segmentsValid(const QStringList& segments) {
    return !segments.isEmpty() && !segments.contains(QString());
}

// Collections and document IDs alternate: "rooms/a" has two segments and names a document,
// "rooms/a/items" has three and names a collection.
bool isValidDocumentPath(const QStringList& segments) { return segmentsValid(segments) && segments.size() % 2 == 0; }
bool isValidCollectionPath(const QStringList& segments) { return segmentsValid(segments) && segments.size() % 2 == 1; }

DocumentSnapshot document(const std::shared_ptr<Database>& database, const QStringList& collection, const StoredDocument& stored,
                          const SnapshotMetadata& metadata) {
    return DocumentSnapshot(DocumentReference(database, collection + QStringList{stored.id}), true, stored.data, metadata);
}

DocumentSnapshot missing(const DocumentReference& reference, const SnapshotMetadata& metadata) {
    return DocumentSnapshot(reference, false, {}, metadata);
}

QuerySnapshot query(const Query& query, const QList<StoredDocument>& documents, const QList<QueryEngine::Change>& changes,
                    const SnapshotMetadata& metadata) {
    const QStringList& collection = query.data()->collection;
    QList<DocumentSnapshot> snapshots;
    snapshots.reserve(documents.size());
    for (const StoredDocument& d : documents) snapshots.append(document(query.database(), collection, d, metadata));
    QList<DocumentChange> out;
    out.reserve(changes.size());
    for (const QueryEngine::Change& c : changes) {
        // A change with a negative newIndex has no place in the new result, so its snapshot is
        // made from the document it carries, which must then be set.
        const DocumentSnapshot doc = c.newIndex >= 0 ? snapshots[c.newIndex] : document(query.database(), collection, *c.document, metadata);
        out.append(DocumentChange{c.type, doc, c.oldIndex, c.newIndex});
    }
    return QuerySnapshot(query, std::move(snapshots), std::move(out), metadata);
}

}  // namespace platform::cloud::Snapshots
