#pragma once
// Byte keys of document values for the store's SQLite index: two keys
// compare with memcmp (SQLite's BLOB order) exactly as compareValues
// compares their values, types, 1 == 1.0 and NaN included.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace platform::cloud::IndexKey {

QByteArray ofValue(const QVariant& value);

// A field path as stored in the index; the document id has the empty path.
QByteArray ofPath(const QStringList& segments);

enum class Kind { value = 0, element = 1 };

struct Entry {
    QByteArray path;
    Kind kind;
    QByteArray key;
};

// The entries of a document: every field at every map depth with its
// value, every distinct element of every list field, and the id.
QList<Entry> entriesOf(const QString& id, const QVariantMap& data);

}  // namespace platform::cloud::IndexKey
