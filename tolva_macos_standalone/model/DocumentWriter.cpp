/*
 * A given time is encoded like other values; an absent one becomes a sentinel the database
 * resolves.
 */
#include "model/DocumentWriter.h"

#include "platform/cloud/FieldValue.h"

namespace tolva {

void DocumentWriter::setServerTimestamp(const QString& key, const std::optional<QDateTime>& value) {
    if (value) set(key, *value);
    else document_.insert(key, platform::cloud::FieldValue::serverTimestamp());
}

}  // namespace tolva
