#pragma once
// A query as SQL over the store's field index. The SQL text depends only on
// the query's shape; every field path, value and id is a bound parameter.

#include "platform/cloud/QueryData.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <variant>

namespace platform::cloud::IndexedQuery {

using Binding = std::variant<QString, QByteArray, qint64>;

struct Statement {
    QByteArray sql;
    QList<Binding> bindings;  // ?1, ?2, ...
};

// The filter (by index in query.filters) that the query reads first; nullopt
// to walk the first ordering. The selected rows are document id and data.
Statement select(const QueryData& query, std::optional<qsizetype> drivingFilter);

// The filter worth reading first (equality before array-contains before
// the lists); nullopt when the query has no filter.
std::optional<qsizetype> mostSelectiveFilter(const QueryData& query);

}  // namespace platform::cloud::IndexedQuery
