#pragma once
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/Query.h"

namespace platform::cloud {

// A collection such as "events-v1" or "tenants-v1/t1/galleries"; as a query
// it matches every document of the collection.
class CollectionReference : public Query {
public:
    CollectionReference() = default;
    CollectionReference(std::shared_ptr<Database> database, QStringList segments);

    QString collectionID() const;
    QString path() const;
    const QStringList& segments() const { return segments_; }
    bool isValid() const;
    // The document that holds this sub-collection, if any.
    std::optional<DocumentReference> parent() const;

    // A new document with a random 20-character id.
    DocumentReference document() const;
    DocumentReference document(const QString& documentPath) const;
    // Writes data as a new document with a random id.
    DocumentReference addDocument(const QVariantMap& data, WriteCompletion completion = {}) const;

private:
    QStringList segments_;
};

}  // namespace platform::cloud
