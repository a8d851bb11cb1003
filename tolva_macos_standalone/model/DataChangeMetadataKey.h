#pragma once
// Keys of the Boolean change metadata that travels with every record-cache
// notification: `isError` (the change comes from a failed query) and
// `sourceIsFirebase` (the change comes from the cloud database).

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

#include <QVariantMap>

namespace tolva {

enum class DataChangeMetadataKey { isError, sourceIsFirebase };

QString rawValue(DataChangeMetadataKey key);
std::optional<DataChangeMetadataKey> fromRawValue(platform::RawTag<DataChangeMetadataKey>, const QString& raw);

// The metadata of a change from the cloud database.
QVariantMap firebaseChangeMetadata(bool isError);
// A key's value in change metadata (false when absent).
bool metadataFlag(const QVariantMap& metadata, DataChangeMetadataKey key);

}  // namespace tolva
