/*
 * Carries reads, writes and listeners for one document path from the caller to the database's
 * DocumentSource and brings the answers back to the main queue. Each operation first checks the
 * path; an invalid one is answered with an error, without touching the source. Reads run on the
 * source's queue, where the result is also turned into a snapshot. The set, update and delete
 * calls differ only in the DocumentWrite they build and share submit.
 */
#include "platform/cloud/DocumentReference.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/ListenerState.h"
#include "platform/cloud/Snapshots.h"
#include "platform/cloud/Store.h"

namespace platform::cloud {

namespace {

platform::Error invalidPath(const QStringList& segments) {
    return makeCloudError(CloudErrorCode::invalidArgument,
                          QStringLiteral("invalid document path '%1'").arg(segments.join(QLatin1Char('/'))));
}

// Three outcomes: an error gives no snapshot, a found document gives a full one, and no document
// without an error gives a snapshot for a missing document. The last case is therefore a
// successful read.
std::optional<DocumentSnapshot> snapshotOf(const DocumentReference& ref, const DocumentSource::DocumentResult& r) {
    if (r.error) return std::nullopt;
    return r.document ? Snapshots::document(ref.database(), ref.parent().segments(), *r.document, r.metadata) : Snapshots::missing(ref, r.metadata);
}

}  // namespace

DocumentReference::DocumentReference(std::shared_ptr<Database> database, QStringList segments)
    : database_(std::move(database)), segments_(std::move(segments)) {}

QString DocumentReference::documentID() const { return segments_.isEmpty() ? QString() : segments_.last(); }
QString DocumentReference::path() const { return segments_.join(QLatin1Char('/')); }
bool DocumentReference::isValid() const { return database_ && Snapshots::isValidDocumentPath(segments_); }

CollectionReference DocumentReference::parent() const {
    return CollectionReference(database_, segments_.mid(0, segments_.size() - 1));
}

CollectionReference DocumentReference::collection(const QString& collectionPath) const {
    return CollectionReference(database_, segments_ + Snapshots::splitPath(collectionPath));
}

void DocumentReference::getDocument(DocumentCompletion completion) const {
    if (!isValid()) {
        // Even this early failure is posted to the main queue, so the caller has one place where
        // answers arrive.
        Snapshots::onMain([completion, e = invalidPath(segments_)] { completion(std::nullopt, e); });
        return;
    }
    auto store = database_->source();
    // The lambda holds copies of the source and the reference, so the read still works if the
    // caller drops its DocumentReference meanwhile.
    store->queue()->async([store, ref = *this, completion] {
        const DocumentSource::DocumentResult r = store->readDocument(ref.segments());
        Snapshots::onMain([completion, snapshot = snapshotOf(ref, r), e = r.error] { completion(snapshot, e); });
    });
}

void DocumentReference::setData(const QVariantMap& data, WriteCompletion completion) const {
    setData(data, SetOptions(), std::move(completion));
}

void DocumentReference::setData(const QVariantMap& data, const SetOptions& options, WriteCompletion completion) const {
    submit(DocumentWrite{DocumentWrite::Kind::set, data, options}, std::move(completion));
}

void DocumentReference::updateData(const QVariantMap& fields, WriteCompletion completion) const {
    submit(DocumentWrite{DocumentWrite::Kind::update, fields, {}}, std::move(completion));
}

void DocumentReference::deleteDocument(WriteCompletion completion) const {
    submit(DocumentWrite{DocumentWrite::Kind::remove, {}, {}}, std::move(completion));
}

void DocumentReference::submit(DocumentWrite write, WriteCompletion completion) const {
    if (!isValid()) {
        // Completions of writes are optional and default to an empty std::function, which throws
        // when called, hence the test here and in the callback below.
        if (completion) Snapshots::onMain([completion, e = invalidPath(segments_)] { completion(e); });
        return;
    }
    auto store = database_->source();
    // The source is passed as its own owner to keep it alive until the write has been answered.
    store->submit(store, segments_, std::move(write), [completion](const std::optional<platform::Error>& error) {
        if (completion) Snapshots::onMain([completion, error] { completion(error); });
    });
}

std::shared_ptr<ListenerRegistration> DocumentReference::addSnapshotListener(DocumentCompletion listener) const {
    if (!isValid()) return failedListener([listener, e = invalidPath(segments_)] { listener(std::nullopt, e); });
    auto store = database_->source();
    // Registration goes through two steps: attachListener supplies the state, then the source gets
    // a callback that captures it. Each result becomes a snapshot in that callback, and the
    // listener itself is called on the main queue through state->deliver.
    return attachListener(store, [store, ref = *this, listener](const std::shared_ptr<ListenerRegistration::State>& state) {
        return store->addDocumentListener(ref.segments(), [state, ref, listener](const DocumentSource::DocumentResult& r) {
            Snapshots::onMain([state, listener, snapshot = snapshotOf(ref, r), e = r.error] {
                state->deliver([&] { listener(snapshot, e); });
            });
        });
    });
}

}  // namespace platform::cloud
