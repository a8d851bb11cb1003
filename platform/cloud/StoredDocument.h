#pragma once
#include <QString>
#include <QVariantMap>

namespace platform::cloud {

// A document as the store holds it. version changes with every write that
// changes the data.
struct StoredDocument {
    QString id;
    QVariantMap data;
    quint64 version = 0;
};

}  // namespace platform::cloud
