/*
 * Builds and reads the Boolean flags sent with a cache change, using the stored text of each enum
 * case as the map key.
 */
#include "model/DataChangeMetadataKey.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<DataChangeMetadataKey, 2> kRawValues{{
    {DataChangeMetadataKey::isError, "isError"},
    {DataChangeMetadataKey::sourceIsFirebase, "sourceIsFirebase"},
}};
}  // namespace

QString rawValue(DataChangeMetadataKey key) { return platform::textForCase(kRawValues, key); }

std::optional<DataChangeMetadataKey> fromRawValue(platform::RawTag<DataChangeMetadataKey>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

QVariantMap firebaseChangeMetadata(bool isError) {
    return QVariantMap{{rawValue(DataChangeMetadataKey::isError), isError},
                       {rawValue(DataChangeMetadataKey::sourceIsFirebase), true}};
}

bool metadataFlag(const QVariantMap& metadata, DataChangeMetadataKey key) {
    // An absent key gives an invalid QVariant, which toBool() turns into false, so metadata from
    // other sources need not carry these flags.
    return metadata.value(rawValue(key)).toBool();
}

}  // namespace tolva
