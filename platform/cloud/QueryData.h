#pragma once
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/Query.h"

#include <QStringList>
#include <QVariantMap>

namespace platform::cloud {

struct QueryFilter {
    FieldPath field;
    Query::Operator op = Query::Operator::equal;
    QVariant value;  // canonical; a list for arrayContainsAny and in
};

struct QueryOrder {
    FieldPath field;
    bool descending = false;
};

// What a Query holds.
struct QueryData {
    QStringList collection;
    QList<QueryFilter> filters;
    QList<QueryOrder> orders;
    bool hasCursor = false;
    QStringList cursorCollection;
    QString cursorId;
    QVariantMap cursorData;
    int limit = 0;  // 0: none
    QString error;  // the first invalid argument given while building
};

}  // namespace platform::cloud
