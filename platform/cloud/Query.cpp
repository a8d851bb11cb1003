/*
 * Builds queries as values and hands them to the database's source. Each builder copies the
 * QueryData, applies one edit and stores an argument error in it instead of reporting at once;
 * QueryEngine::validate turns that into the caller's error. Reads and listeners turn the source's
 * results into snapshots where they arrive, then pass them on through Snapshots::onMain.
 */
#include "platform/cloud/Query.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/ListenerState.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/cloud/Snapshots.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/ValueCodec.h"

namespace platform::cloud {

namespace {

constexpr int maxDisjunction = 30;

platform::Error noDatabase() {
    return makeCloudError(CloudErrorCode::failedPrecondition, QStringLiteral("the query has no database"));
}

}  // namespace

Query::Query(std::shared_ptr<Database> database, std::shared_ptr<const QueryData> data)
    : database_(std::move(database)), data_(std::move(data)) {}

// Builds a changed copy; the first invalid argument is kept for the read.
template <class F>
static Query changed(const Query& q, F&& change) {
    // A fresh copy, because other Query values may share the old data. A default-built query has
    // none and starts empty.
    auto data = std::make_shared<QueryData>(q.data() ? *q.data() : QueryData());
    QString error;
    change(*data, error);
    // For example limit(0) followed by an invalid ordering still reports the limit.
    if (data->error.isEmpty()) data->error = error;
    return Query(q.database(), std::move(data));
}

Query Query::whereField(const FieldPath& field, Operator op, const QVariant& value) const {
    return changed(*this, [&](QueryData& d, QString& error) {
        if (!field.isValid()) {
            error = QStringLiteral("invalid field path in a filter");
            return;
        }
        const bool takesList = op == Operator::in || op == Operator::arrayContainsAny;
        // An empty list or one of 31 values is refused, 30 pass. QueryEngine reads the stored
        // value of these two operators as a list without looking at its type, so it relies on this
        // check.
        if (takesList && (valueType(value) != ValueType::list || value.toList().isEmpty() || value.toList().size() > maxDisjunction)) {
            error = QStringLiteral("a filter on '%1' needs a list of 1 to %2 values").arg(field.toString()).arg(maxDisjunction);
            return;
        }
        // Filters hold the normalized value; when there is none, no filter is added and the error
        // text stands for it.
        auto normalized = ValueCodec::normalize(value, &error);
        if (normalized) d.filters.append({field, op, *normalized});
    });
}

Query Query::order(const FieldPath& field, bool descending) const {
    return changed(*this, [&](QueryData& d, QString& error) {
        if (!field.isValid()) error = QStringLiteral("invalid field path in an ordering");
        else d.orders.append({field, descending});
    });
}

Query Query::startAfter(const DocumentSnapshot& document) const {
    return changed(*this, [&](QueryData& d, QString& error) {
        if (!document.exists()) {
            error = QStringLiteral("cannot start after a document that does not exist");
            return;
        }
        const QStringList& path = document.reference().segments();
        d.hasCursor = true;
        // The path without its last segment; validate compares it with the query's own collection.
        d.cursorCollection = path.mid(0, path.size() - 1);
        d.cursorId = document.documentID();
        // The values as the snapshot holds them: a later change of that document does not move the
        // cursor.
        d.cursorData = document.data();
    });
}

Query Query::limit(int count) const {
    return changed(*this, [&](QueryData& d, QString& error) {
        // Zero is refused here because a stored limit of 0 means no limit.
        if (count <= 0) error = QStringLiteral("a limit must be positive");
        else d.limit = count;
    });
}

void Query::getDocuments(QueryCompletion completion) const {
    if (!database_ || !data_) {
        Snapshots::onMain([completion] { completion(std::nullopt, noDatabase()); });
        return;
    }
    auto store = database_->source();
    // The task holds the store and a copy of the query, so both outlive the caller's objects.
    store->queue()->async([store, query = *this, completion] {
        const DocumentSource::QueryResult r = store->runQuery(*query.data());
        std::optional<QuerySnapshot> snapshot;
        // Compared with an empty result, so every document counts as added. After an error the
        // snapshot stays absent.
        if (!r.error) snapshot = Snapshots::query(query, r.documents, QueryEngine::diff({}, r.documents), r.metadata);
        Snapshots::onMain([completion, snapshot, e = r.error] { completion(snapshot, e); });
    });
}

std::shared_ptr<ListenerRegistration> Query::addSnapshotListener(QueryCompletion listener) const {
    if (!database_ || !data_) return failedListener([listener] { listener(std::nullopt, noDatabase()); });
    auto store = database_->source();
    return attachListener(store, [store, query = *this, listener](const std::shared_ptr<ListenerRegistration::State>& state) {
        return store->addQueryListener(query.data(), [state, query, listener](const DocumentSource::QueryResult& r, const QList<QueryEngine::Change>& changes) {
            std::optional<QuerySnapshot> snapshot;
            // Built inside the callback: the changes point to documents in the source's lists,
            // which need not last until the listener is called.
            if (!r.error) snapshot = Snapshots::query(query, r.documents, changes, r.metadata);
            Snapshots::onMain([state, listener, snapshot, e = r.error] { state->deliver([&] { listener(snapshot, e); }); });
        });
    });
}

}  // namespace platform::cloud
