/*
 * Evaluates queries in memory over one collection and derives how a result changed. A query is
 * validated first; run then filters, keys and sorts all documents, while update adjusts an earlier
 * result for one changed document and gives up where only a new run can tell. Both use the same
 * sort keys, so their orders agree. diff turns two results into steps a listener can replay,
 * relying on versions to see what was modified.
 */
#include "platform/cloud/QueryEngine.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"
#include "platform/cloud/DocumentWrite.h"

#include <algorithm>
#include <vector>

namespace platform::cloud::QueryEngine {

namespace {

// The explicit orderings, then the document id.
QList<QueryOrder> effectiveOrders(const QueryData& q) {
    QList<QueryOrder> orders = q.orders;
    const bool hasIdOrder = std::any_of(orders.begin(), orders.end(), [](const QueryOrder& o) { return o.field.isDocumentId(); });
    // Ids differ within a collection, so ending with the id leaves no ties. It follows the last
    // direction: ordering by a name descending also sorts equal names by id descending.
    if (!hasIdOrder) orders.append({FieldPath::documentId(), !orders.isEmpty() && orders.last().descending});
    return orders;
}

// The value a query sees at a field; nullptr when the document lacks it.
const QVariant* valueOf(const FieldPath& field, const QString& id, const QVariantMap& data, QVariant& holder) {
    if (field.isDocumentId()) {
        // The id is not among the document's fields, so the caller's holder stores it; the
        // returned pointer is good only while holder lives.
        holder = id;
        return &holder;
    }
    return fieldAt(data, field.segments(), holder);
}

bool passes(const QueryFilter& f, const QVariant& v) {
    switch (f.op) {
    case Query::Operator::equal:
        return valuesEqual(v, f.value);
    case Query::Operator::in: {
        // The cast takes the stored value for a QVariantList unchecked; Query::whereField lets
        // only lists through for this operator.
        const QVariantList& values = *static_cast<const QVariantList*>(f.value.constData());
        return std::any_of(values.begin(), values.end(), [&](const QVariant& x) { return valuesEqual(v, x); });
    }
    case Query::Operator::arrayContains:
    case Query::Operator::arrayContainsAny: {
        if (valueType(v) != ValueType::list) return false;
        const QVariantList items = v.toList();
        if (f.op == Query::Operator::arrayContains)
            return std::any_of(items.begin(), items.end(), [&](const QVariant& item) { return valuesEqual(item, f.value); });
        const QVariantList& wanted = *static_cast<const QVariantList*>(f.value.constData());
        return std::any_of(items.begin(), items.end(), [&](const QVariant& item) {
            return std::any_of(wanted.begin(), wanted.end(), [&](const QVariant& w) { return valuesEqual(item, w); });
        });
    }
    }
    return false;
}

// The key is taken once per document, so sorting needs no field lookups. The pointer refers to the
// caller's hash, which must not change during the run.
struct Entry {
    QVariantList key;
    const StoredDocument* document;
};

// Both keys must come from keyOf with these same orders, as they are compared place by place. The
// first difference decides, with its sign turned for a descending order.
int compareKeys(const QList<QueryOrder>& orders, const QVariantList& a, const QVariantList& b) {
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (int c = compareValues(a[i], b[i])) return orders[i].descending ? -c : c;
    }
    return 0;
}

std::optional<QVariantList> keyOf(const QList<QueryOrder>& orders, const QString& id, const QVariantMap& data) {
    QVariantList key;
    key.reserve(orders.size());
    for (const QueryOrder& o : orders) {
        QVariant holder;
        const QVariant* v = valueOf(o.field, id, data, holder);
        if (!v) return std::nullopt;
        key.append(*v);
    }
    return key;
}

}  // namespace

std::optional<platform::Error> validate(const QueryData& q) {
    auto invalid = [](const QString& why) { return makeCloudError(CloudErrorCode::invalidArgument, why); };
    if (!q.error.isEmpty()) return invalid(q.error);
    // Collections sit at an odd depth: one or three segments name a collection, two name a
    // document. Empty segments are refused as well.
    if (q.collection.isEmpty() || q.collection.size() % 2 == 0 || q.collection.contains(QString()))
        return invalid(QStringLiteral("invalid collection path '%1'").arg(q.collection.join(QLatin1Char('/'))));
    if (q.hasCursor) {
        if (q.cursorCollection != q.collection)
            return invalid(QStringLiteral("the start-after document is not in the queried collection"));
        // update dereferences the cursor's key without a test, so a cursor lacking an ordered
        // field has to be stopped here.
        if (!keyOf(effectiveOrders(q), q.cursorId, q.cursorData))
            return invalid(QStringLiteral("the start-after document lacks an ordered field"));
    }
    return std::nullopt;
}

bool matches(const QueryData& q, const StoredDocument& d) {
    for (const QueryFilter& f : q.filters) {
        QVariant holder;
        const QVariant* v = valueOf(f.field, d.id, d.data, holder);
        if (!v || !passes(f, *v)) return false;
    }
    for (const QueryOrder& o : q.orders) {
        QVariant holder;
        if (!valueOf(o.field, d.id, d.data, holder)) return false;
    }
    return true;
}

QList<StoredDocument> run(const QueryData& q, const QHash<QString, StoredDocument>& documents) {
    const QList<QueryOrder> orders = effectiveOrders(q);
    std::optional<QVariantList> cursor;
    if (q.hasCursor) cursor = keyOf(orders, q.cursorId, q.cursorData);

    std::vector<Entry> entries;
    entries.reserve(size_t(documents.size()));
    for (const StoredDocument& d : documents) {
        if (!matches(q, d)) continue;
        auto key = keyOf(orders, d.id, d.data);
        // Strictly after the cursor: a document with an equal key, such as the cursor's own, is
        // left out.
        if (!key || (cursor && compareKeys(orders, *key, *cursor) <= 0)) continue;
        entries.push_back({std::move(*key), &d});
    }
    auto less = [&](const Entry& a, const Entry& b) { return compareKeys(orders, a.key, b.key) < 0; };
    size_t count = entries.size();
    if (q.limit > 0 && size_t(q.limit) < count) {
        count = size_t(q.limit);
        // With 500 matches and a limit of 20, only the first 20 places are put in order; the rest
        // stay unsorted and are not copied.
        std::partial_sort(entries.begin(), entries.begin() + qsizetype(count), entries.end(), less);
    } else {
        std::sort(entries.begin(), entries.end(), less);
    }
    QList<StoredDocument> out;
    out.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) out.append(*entries[i].document);
    return out;
}

std::optional<QList<StoredDocument>> update(const QueryData& q, const QList<StoredDocument>& before, const QString& id,
                                            const std::optional<StoredDocument>& after) {
    const QList<QueryOrder> orders = effectiveOrders(q);
    QList<StoredDocument> out = before;
    // Judged before the change. In a full window more matches may exist beyond the end; in one
    // that is not full, every match is present.
    const bool full = q.limit > 0 && before.size() == q.limit;
    const qsizetype at = std::find_if(out.begin(), out.end(), [&](const StoredDocument& d) { return d.id == id; }) - out.begin();
    const bool wasIn = at < out.size();
    if (wasIn) out.removeAt(at);

    std::optional<QVariantList> key;
    if (after && matches(q, *after)) key = keyOf(orders, after->id, after->data);
    if (key && q.hasCursor && compareKeys(orders, *key, *keyOf(orders, q.cursorId, q.cursorData)) <= 0) key.reset();
    // The changed document was taken out above, so it is placed anew even when its ordered fields
    // stayed the same.
    if (key) {
        // First position whose document sorts after the changed one.
        const auto pos = std::upper_bound(out.begin(), out.end(), *key, [&](const QVariantList& k, const StoredDocument& d) {
            return compareKeys(orders, k, *keyOf(orders, d.id, d.data)) < 0;
        }) - out.begin();
        // Past the end of a full window: documents outside it may come first.
        if (full && pos == out.size()) return wasIn ? std::nullopt : std::optional(before);
        // Here the place is known: before another document, or at the end of a window that was not
        // full.
        out.insert(pos, *after);
        // With limit 3 and a, b, d, inserting c gives four documents and d drops out.
        if (q.limit > 0 && out.size() > q.limit) out.removeLast();
        return out;
    }
    // The document that should move up from beyond the window is not known here.
    if (wasIn && full) return std::nullopt;
    return out;
}

// Lists removals first, then walks the new result in order. `current` plays the receiver's list,
// so each index holds at the moment its change is applied. From a, b, c to b, d, c: a is removed
// at 0, leaving b, c; then d is added at 1. The changes point into both lists, so these must
// outlive them.
QList<Change> diff(const QList<StoredDocument>& before, const QList<StoredDocument>& now) {
    QHash<QString, const StoredDocument*> oldById, newById;
    for (const StoredDocument& d : before) oldById.insert(d.id, &d);
    for (const StoredDocument& d : now) newById.insert(d.id, &d);

    QList<Change> changes;
    QStringList current;
    for (const StoredDocument& d : before) current.append(d.id);
    for (const StoredDocument& d : before) {
        if (newById.contains(d.id)) continue;
        // Counted in the list already shortened: removing a and b from a, b, c gives index 0
        // twice.
        const int at = int(current.indexOf(d.id));
        current.removeAt(at);
        changes.append({DocumentChange::Type::removed, at, -1, &d});
    }
    for (int i = 0; i < now.size(); ++i) {
        const StoredDocument& d = now[i];
        const StoredDocument* old = oldById.value(d.id);
        if (!old) {
            current.insert(i, d.id);
            // Only versions are compared, not data, so callers must give unchanged documents the
            // same version in both lists.
            changes.append({DocumentChange::Type::added, -1, i, &d});
        } else if (old->version != d.version) {
            const int at = int(current.indexOf(d.id));
            current.removeAt(at);
            current.insert(i, d.id);
            changes.append({DocumentChange::Type::modified, at, i, &d});
        }
    }
    return changes;
}

}  // namespace platform::cloud::QueryEngine
