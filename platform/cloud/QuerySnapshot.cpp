/*
 * Takes over the parts of a finished query result by moving them in; it computes nothing itself.
 */
#include "platform/cloud/QuerySnapshot.h"

namespace platform::cloud {

QuerySnapshot::QuerySnapshot(Query query, QList<DocumentSnapshot> documents, QList<DocumentChange> changes, SnapshotMetadata metadata)
    : query_(std::move(query)), documents_(std::move(documents)), changes_(std::move(changes)), metadata_(metadata) {}

}  // namespace platform::cloud
