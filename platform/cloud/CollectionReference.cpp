/*
 * Turns a collection path, kept as a list of segments, into references: up to the document that
 * holds the collection and down to the documents inside it. The same segments feed the Query base,
 * so the object doubles as a query over that collection. Writing is left to
 * DocumentReference::setData, which addDocument calls on a fresh reference.
 */
#include "platform/cloud/CollectionReference.h"

#include "platform/cloud/QueryData.h"
#include "platform/cloud/Snapshots.h"

#include <QRandomGenerator>

namespace platform::cloud {

namespace {

std::shared_ptr<const QueryData> wholeCollection(const QStringList& segments) {
    auto d = std::make_shared<QueryData>();
    d->collection = segments;
    return d;
}

QString autoId() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    // bounded(62) yields 0 to 61, matching the 26 + 26 + 10 characters, so the terminating zero at
    // index 62 is never picked.
    for (int i = 0; i < 20; ++i) id.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
    return id;
}

}  // namespace

// The Query base is initialised first and copies segments, so they are still intact there and can
// be moved into segments_ afterwards.
CollectionReference::CollectionReference(std::shared_ptr<Database> database, QStringList segments)
    : Query(std::move(database), wholeCollection(segments)), segments_(std::move(segments)) {}

QString CollectionReference::collectionID() const { return segments_.isEmpty() ? QString() : segments_.last(); }
QString CollectionReference::path() const { return segments_.join(QLatin1Char('/')); }
bool CollectionReference::isValid() const { return database_ && Snapshots::isValidCollectionPath(segments_); }

std::optional<DocumentReference> CollectionReference::parent() const {
    // "tenants-v1/t1/galleries" has three segments and gives "tenants-v1/t1"; a root collection
    // such as "events-v1" has no parent.
    if (segments_.size() < 3) return std::nullopt;
    return DocumentReference(database_, segments_.mid(0, segments_.size() - 1));
}

DocumentReference CollectionReference::document() const { return document(autoId()); }

DocumentReference CollectionReference::document(const QString& documentPath) const {
    return DocumentReference(database_, segments_ + Snapshots::splitPath(documentPath));
}

DocumentReference CollectionReference::addDocument(const QVariantMap& data, WriteCompletion completion) const {
    DocumentReference ref = document();
    // A failed write is reported only to completion; the reference is returned either way.
    ref.setData(data, std::move(completion));
    return ref;
}

}  // namespace platform::cloud
