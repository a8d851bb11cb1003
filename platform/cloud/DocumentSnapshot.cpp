/*
 * Holds one read of a document and looks up fields in it by path. The document id is answered from
 * the reference, because it is not one of the stored fields.
 */
#include "platform/cloud/DocumentSnapshot.h"

#include "platform/cloud/DocumentWrite.h"

namespace platform::cloud {

DocumentSnapshot::DocumentSnapshot(DocumentReference reference, bool exists, QVariantMap data, SnapshotMetadata metadata)
    : reference_(std::move(reference)), exists_(exists), data_(std::move(data)), metadata_(metadata) {}

QVariant DocumentSnapshot::get(const FieldPath& field) const {
    if (field.isDocumentId()) return documentID();
    return fieldValue(data_, field);
}

// Equal fields are not enough: a difference in metadata alone makes two snapshots unequal.
bool DocumentSnapshot::operator==(const DocumentSnapshot& o) const {
    return reference_ == o.reference_ && exists_ == o.exists_ && data_ == o.data_ && metadata_ == o.metadata_;
}

}  // namespace platform::cloud
