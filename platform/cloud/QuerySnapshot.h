#pragma once
#include "platform/cloud/DocumentChange.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/Query.h"
#include "platform/cloud/SnapshotMetadata.h"

#include <QList>

namespace platform::cloud {

// The result of a query at one moment, with the changes since the
// listener's previous snapshot (every document is `added` in the first).
class QuerySnapshot {
public:
    QuerySnapshot() = default;
    QuerySnapshot(Query query, QList<DocumentSnapshot> documents, QList<DocumentChange> changes, SnapshotMetadata metadata = {});

    const Query& query() const { return query_; }
    const QList<DocumentSnapshot>& documents() const { return documents_; }
    const QList<DocumentChange>& documentChanges() const { return changes_; }
    const SnapshotMetadata& metadata() const { return metadata_; }
    int count() const { return int(documents_.size()); }
    bool isEmpty() const { return documents_.isEmpty(); }

private:
    Query query_;
    QList<DocumentSnapshot> documents_;
    QList<DocumentChange> changes_;
    SnapshotMetadata metadata_;
};

}  // namespace platform::cloud
