/*
 * Splits dotted field names into segments and joins them back, with a flag for the special path
 * that means the document id.
 */
#include "platform/cloud/FieldPath.h"

namespace platform::cloud {

// Empty parts are kept, so "" and "a..b" fail isValid().
FieldPath::FieldPath(const QString& dotted) : segments_(dotted.split(QLatin1Char('.'))) {}
FieldPath::FieldPath(const char* dotted) : FieldPath(QString::fromUtf8(dotted)) {}
// Segments are taken as they are, so a field name may contain a dot here.
FieldPath::FieldPath(QStringList segments) : segments_(std::move(segments)) {}

FieldPath FieldPath::documentId() {
    FieldPath p;
    p.documentId_ = true;
    return p;
}

bool FieldPath::isValid() const {
    if (documentId_) return true;
    if (segments_.isEmpty()) return false;
    for (const QString& s : segments_)
        if (s.isEmpty()) return false;
    return true;
}

QString FieldPath::toString() const {
    return documentId_ ? QStringLiteral("__name__") : segments_.join(QLatin1Char('.'));
}

}  // namespace platform::cloud
