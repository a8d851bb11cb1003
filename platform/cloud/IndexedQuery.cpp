/*
 * Turns a query into one SQLite statement over the field_index and documents tables, with its
 * values as numbered parameters. Driving rows "m" come from one filter or from the first ordering;
 * the other orderings are joined to them, and the remaining filters and the cursor become
 * conditions. Builder gathers the bindings while the pieces of text are made, so its take() has to
 * come last. mostSelectiveFilter proposes the driving filter, but select leaves that choice to its
 * caller.
 */
#include "platform/cloud/IndexedQuery.h"

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/IndexKey.h"

#include <algorithm>

namespace platform::cloud::IndexedQuery {

namespace {

class Builder {
public:
    explicit Builder(const QueryData& q) : parentText_(q.collection.join(QLatin1Char('/'))) {}

    // The parameter number of a value, added once per call.
    QByteArray param(Binding b) {
        // A binding's place in the list is its number. The number is written into the SQL, so
        // pieces may be put together in another order than they were made, and one number may
        // appear several times.
        bindings_.append(std::move(b));
        return "?" + QByteArray::number(bindings_.size());
    }
    QByteArray parentParam() {
        // The collection's path is bound on first use and its number then reused in each later
        // piece.
        if (parent_.isEmpty()) parent_ = param(parentText_);
        return parent_;
    }

    static QByteArray path(const FieldPath& f) { return IndexKey::ofPath(f.isDocumentId() ? QStringList() : f.segments()); }

    // The array operators look at the rows of single list elements, the others at the row of the
    // whole value.
    static IndexKey::Kind kindOf(const QueryFilter& f) {
        return f.op == Query::Operator::arrayContains || f.op == Query::Operator::arrayContainsAny ? IndexKey::Kind::element
                                                                                                   : IndexKey::Kind::value;
    }

    // "alias.key = ?" or "alias.key IN (?, ...)".
    QByteArray keyTest(const QByteArray& alias, const QueryFilter& f) {
        if (f.op == Query::Operator::equal || f.op == Query::Operator::arrayContains)
            return alias + ".key = " + param(IndexKey::ofValue(f.value));
        QByteArray out = alias + ".key IN (";
        const QVariantList values = f.value.toList();
        // An empty list gives "IN ()", which SQLite accepts and which matches no row.
        for (qsizetype i = 0; i < values.size(); ++i) out += (i ? ", " : "") + param(IndexKey::ofValue(values[i]));
        return out + ")";
    }

    // Rows of one field of the collection.
    QByteArray fieldRows(const QByteArray& alias, const FieldPath& field, IndexKey::Kind kind) {
        return alias + ".parent = " + parentParam() + " AND " + alias + ".path = " + param(path(field)) + " AND " + alias +
               ".kind = " + QByteArray::number(int(kind));
    }

    QList<Binding> take() { return std::move(bindings_); }

private:
    QString parentText_;
    QByteArray parent_;
    QList<Binding> bindings_;
};

}  // namespace

// Ranks by operator alone, without looking at the data. Ties keep the earlier filter: for
// arrayContains, equal, equal the result is 1. Without filters it is empty.
std::optional<qsizetype> mostSelectiveFilter(const QueryData& q) {
    std::optional<qsizetype> best;
    auto rank = [](Query::Operator op) {
        switch (op) {
        case Query::Operator::equal: return 0;
        case Query::Operator::arrayContains: return 1;
        case Query::Operator::in: return 2;
        case Query::Operator::arrayContainsAny: return 3;
        }
        return 4;
    };
    for (qsizetype i = 0; i < q.filters.size(); ++i)
        if (!best || rank(q.filters[i].op) < rank(q.filters[*best].op)) best = i;
    return best;
}

Statement select(const QueryData& q, std::optional<qsizetype> driving) {
    Builder b(q);

    // The orderings, then the document id in the last direction.
    QList<QueryOrder> orders = q.orders;
    const bool hasIdOrder = std::any_of(orders.begin(), orders.end(), [](const QueryOrder& o) { return o.field.isDocumentId(); });
    // The id makes the order total, which the cursor relies on. Ordering by age descending becomes
    // age descending, id descending; without an ordering it is the id ascending.
    if (!hasIdOrder) orders.append({FieldPath::documentId(), !orders.isEmpty() && orders.last().descending});

    // The driving rows: one filter's matches, or the first ordering's field
    // (the id when there is no ordering) in index order.
    QByteArray from, where;
    qsizetype firstJoinedOrder = 0;
    if (driving) {
        const QueryFilter& f = q.filters[*driving];
        const QByteArray rows = b.fieldRows("m", f.field, Builder::kindOf(f)) + " AND " + b.keyTest("m", f);
        // A document with tags a and b has two rows matching "any of a, b" and would come out
        // twice without DISTINCT. The other operators match at most one row per document, as equal
        // elements share one index entry.
        if (f.op == Query::Operator::arrayContainsAny)  // a document may hold several of the values
            from = "(SELECT DISTINCT m.id, m.idkey FROM field_index m WHERE " + rows + ") m";
        else {
            from = "field_index m";
            where = rows;
        }
    } else {
        // A document without the ordered field has no row here and drops out of the result. The id
        // has a row for each document, so ordering by id keeps them all.
        from = "field_index m";
        where = b.fieldRows("m", orders[0].field, IndexKey::Kind::value);
        // The driving rows already hold the first sort key in m.key, so this ordering needs no
        // join.
        firstJoinedOrder = 1;
    }

    // The sort columns; the id's is the driving row's.
    QList<QByteArray> columns;
    QByteArray joins;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (i < firstJoinedOrder) {
            columns.append("m.key");
        } else if (orders[i].field.isDocumentId()) {
            columns.append("m.idkey");
        } else {
            const QByteArray alias = "o" + QByteArray::number(i);
            // An inner join, so a document lacking this field drops out as well. SQLite keeps the
            // written table order for CROSS JOIN, so the driving rows stay outermost.
            joins += " CROSS JOIN field_index " + alias + " INDEXED BY field_index_by_document ON " + alias + ".id = m.id AND " +
                     b.fieldRows(alias, orders[i].field, IndexKey::Kind::value);
            columns.append(alias + ".key");
        }
    }

    QList<QByteArray> conditions;
    if (!where.isEmpty()) conditions.append(where);
    for (qsizetype i = 0; i < q.filters.size(); ++i) {
        // The driving rows satisfy this filter already.
        if (driving && i == *driving) continue;
        const QueryFilter& f = q.filters[i];
        // The document's few rows of the field are read once and tested
        // ("+": the values are not looked up one by one).
        conditions.append("EXISTS (SELECT 1 FROM field_index f INDEXED BY field_index_by_document WHERE f.id = m.id AND " +
                          b.fieldRows("f", f.field, Builder::kindOf(f)) + " AND +" + b.keyTest("f", f) + ")");
    }

    if (q.hasCursor) {
        // Strictly after the cursor's values in the sort order.
        QList<QByteArray> values;
        for (const QueryOrder& o : orders) {
            if (o.field.isDocumentId()) {
                values.append(b.param(IndexKey::ofValue(q.cursorId)));
            } else {
                // validate() has checked that the cursor holds every ordered field.
                QVariant holder;
                const QVariant* v = fieldAt(q.cursorData, o.field.segments(), holder);
                values.append(b.param(IndexKey::ofValue(v ? *v : QVariant())));
            }
        }
        // One row comparison can express "after the cursor" only if the columns all run the same
        // way.
        const bool sameDirection = std::all_of(orders.begin(), orders.end(), [&](const QueryOrder& o) { return o.descending == orders[0].descending; });
        if (sameDirection) {
            QByteArray lhs, rhs;
            for (qsizetype i = 0; i < columns.size(); ++i) {
                lhs += (i ? ", " : "") + columns[i];
                rhs += (i ? ", " : "") + values[i];
            }
            // For age and id ascending this reads "(o0.key, m.idkey) > (?5, ?6)", the numbers
            // depending on what was bound before.
            conditions.append("(" + lhs + ") " + (orders[0].descending ? "<" : ">") + " (" + rhs + ")");
        } else {
            QList<QByteArray> alternatives;
            // One alternative per column: equal in the columns before it, past the cursor in this
            // one. For name ascending, age descending, id descending: name > n, or name = n and
            // age < a, or name = n and age = a and id < i. The same parameter numbers are
            // repeated, so nothing is bound twice.
            for (qsizetype i = 0; i < columns.size(); ++i) {
                QByteArray a;
                for (qsizetype j = 0; j < i; ++j) a += columns[j] + " = " + values[j] + " AND ";
                a += columns[i] + (orders[i].descending ? " < " : " > ") + values[i];
                alternatives.append("(" + a + ")");
            }
            QByteArray any;
            for (qsizetype i = 0; i < alternatives.size(); ++i) any += (i ? " OR " : "") + alternatives[i];
            conditions.append("(" + any + ")");
        }
    }

    QByteArray sql = "SELECT d.id, d.data FROM " + from + joins + " CROSS JOIN documents d ON d.parent = " + b.parentParam() +
                     " AND d.id = m.id";
    // There may be no condition at all, as when arrayContainsAny drives alone and its tests sit in
    // the subquery; WHERE is then left out.
    for (qsizetype i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
    sql += " ORDER BY ";
    for (qsizetype i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + (orders[i].descending ? " DESC" : "");
    // A limit of 0 or less means no limit.
    if (q.limit > 0) sql += " LIMIT " + b.param(qint64(q.limit));
    return {sql, b.take()};
}

}  // namespace platform::cloud::IndexedQuery
