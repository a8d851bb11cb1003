#pragma once
// The kind of a question of a guest data-collection form.

#include "model/RawValue.h"
#include "platform/foundation/RawValue.h"

namespace tolva {

enum class DataCollectionType { checkbox, email, phoneNumber, string, date, password, sectionTitle, segment };

QString rawValue(DataCollectionType type);
std::optional<DataCollectionType> fromRawValue(platform::RawTag<DataCollectionType>, const QString& raw);

}  // namespace tolva
