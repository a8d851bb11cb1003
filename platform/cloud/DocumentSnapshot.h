#pragma once
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/SnapshotMetadata.h"

#include <QVariantMap>

namespace platform::cloud {

// A document as read at one moment (also the document of a query result).
class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(DocumentReference reference, bool exists, QVariantMap data, SnapshotMetadata metadata = {});

    const DocumentReference& reference() const { return reference_; }
    QString documentID() const { return reference_.documentID(); }
    bool exists() const { return exists_; }
    // The document's fields; empty when it does not exist.
    const QVariantMap& data() const { return data_; }
    // The value at a field path; an invalid QVariant when absent.
    QVariant get(const FieldPath& field) const;
    const SnapshotMetadata& metadata() const { return metadata_; }

    bool operator==(const DocumentSnapshot& o) const;

private:
    DocumentReference reference_;
    bool exists_ = false;
    QVariantMap data_;
    SnapshotMetadata metadata_;
};

}  // namespace platform::cloud
