#pragma once
// A document at a path such as "events-v1/abc" or
// "tenants-v1/t1/galleries/g1/sessions/s1". Every completion and listener
// runs on the main queue. A reference made from an invalid path reports an
// invalidArgument error from each operation.

#include "platform/cloud/SetOptions.h"
#include "platform/foundation/Error.h"

#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace platform::cloud {

class CollectionReference;
class Database;
class DocumentSnapshot;
class ListenerRegistration;
struct DocumentWrite;

using DocumentCompletion =
    std::function<void(const std::optional<DocumentSnapshot>& snapshot, const std::optional<platform::Error>& error)>;
using WriteCompletion = std::function<void(const std::optional<platform::Error>& error)>;

class DocumentReference {
public:
    DocumentReference() = default;
    DocumentReference(std::shared_ptr<Database> database, QStringList segments);

    QString documentID() const;
    // Slash-separated path from the root.
    QString path() const;
    const QStringList& segments() const { return segments_; }
    bool isValid() const;
    CollectionReference parent() const;
    // A sub-collection (or deeper path) under this document.
    CollectionReference collection(const QString& collectionPath) const;
    const std::shared_ptr<Database>& database() const { return database_; }

    // One read; a missing document gives a snapshot whose exists() is false.
    void getDocument(DocumentCompletion completion) const;

    // Replaces the document (or merges, see SetOptions). Creates it when absent.
    void setData(const QVariantMap& data, WriteCompletion completion = {}) const;
    void setData(const QVariantMap& data, const SetOptions& options, WriteCompletion completion = {}) const;
    // Sets the given fields; keys are dotted field paths ("printsByPrinter.HP").
    // Fails with notFound when the document does not exist.
    void updateData(const QVariantMap& fields, WriteCompletion completion = {}) const;
    // Deletes the document (not its sub-collections). Deleting a missing
    // document succeeds.
    void deleteDocument(WriteCompletion completion = {}) const;

    // First snapshot at once, then one per change of the document.
    std::shared_ptr<ListenerRegistration> addSnapshotListener(DocumentCompletion listener) const;

    bool operator==(const DocumentReference& o) const { return database_ == o.database_ && segments_ == o.segments_; }

private:
    void submit(DocumentWrite write, WriteCompletion completion) const;
    std::shared_ptr<Database> database_;
    QStringList segments_;
};

}  // namespace platform::cloud
