#pragma once
// A query over one collection: filters, orderings, a start-after cursor and
// a limit. Queries are values; each builder returns a new query.
//
// Semantics: results are ordered by the orderings in turn, then by document
// id (in the direction of the last ordering). Ordering by a field leaves out
// documents without that field. Filters on a field match only documents
// that have it. Values compare by type order, then value (CloudValue.h).
// in and arrayContainsAny take 1 to 30 values. An invalid query reports an
// invalidArgument error to its completion or listener.

#include "platform/cloud/FieldPath.h"
#include "platform/foundation/Error.h"

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace platform::cloud {

class Database;
class DocumentSnapshot;
class ListenerRegistration;
class QuerySnapshot;
struct QueryData;

using QueryCompletion =
    std::function<void(const std::optional<QuerySnapshot>& snapshot, const std::optional<platform::Error>& error)>;

class Query {
public:
    enum class Operator { equal, arrayContains, arrayContainsAny, in };

    Query() = default;
    Query(std::shared_ptr<Database> database, std::shared_ptr<const QueryData> data);

    // value is a list for arrayContainsAny and in.
    Query whereField(const FieldPath& field, Operator op, const QVariant& value) const;
    Query whereFieldIsEqualTo(const FieldPath& field, const QVariant& value) const { return whereField(field, Operator::equal, value); }
    Query whereFieldArrayContains(const FieldPath& field, const QVariant& value) const { return whereField(field, Operator::arrayContains, value); }
    Query whereFieldArrayContainsAny(const FieldPath& field, const QVariantList& values) const { return whereField(field, Operator::arrayContainsAny, values); }
    Query whereFieldIn(const FieldPath& field, const QVariantList& values) const { return whereField(field, Operator::in, values); }

    // FieldPath::documentId() orders by the document id.
    Query order(const FieldPath& field, bool descending = false) const;
    // Starts after the given document of this collection, using its values
    // as read (its snapshot) for the ordered fields.
    Query startAfter(const DocumentSnapshot& document) const;
    // At most count documents (count > 0).
    Query limit(int count) const;

    // One read of the matching documents.
    void getDocuments(QueryCompletion completion) const;
    // First snapshot at once, then one per change of the result.
    std::shared_ptr<ListenerRegistration> addSnapshotListener(QueryCompletion listener) const;

    const std::shared_ptr<Database>& database() const { return database_; }
    const std::shared_ptr<const QueryData>& data() const { return data_; }

protected:
    std::shared_ptr<Database> database_;
    std::shared_ptr<const QueryData> data_;
};

}  // namespace platform::cloud
