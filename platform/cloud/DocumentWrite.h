#pragma once
// One write to one document and how it changes the stored fields.

#include "platform/cloud/FieldPath.h"
#include "platform/cloud/SetOptions.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QVariantMap>
#include <optional>

namespace platform::cloud {

struct DocumentWrite {
    enum class Kind { set, update, remove };
    Kind kind = Kind::set;
    QVariantMap data;
    SetOptions options;

    struct Result {
        std::optional<platform::Error> error;
        std::optional<QVariantMap> document;  // absent: the document does not exist
    };
    // The document after this write over current, with sentinels resolved
    // at time now.
    Result apply(const std::optional<QVariantMap>& current, const QDateTime& now) const;
};

// Field access by path inside document data.
const QVariant* fieldAt(const QVariantMap& data, const QStringList& segments, QVariant& holder);
QVariant fieldValue(const QVariantMap& data, const FieldPath& field);

}  // namespace platform::cloud
