#pragma once
// The kind of a question of a guest data-collection form.

#include "model/RawValue.h"

namespace tolva {

enum class DataCollectionType { checkbox, email, phoneNumber, string, date, password, sectionTitle, segment };

QString rawValue(DataCollectionType type);
template <>
std::optional<DataCollectionType> fromRawValue<DataCollectionType>(const QString& raw);

}  // namespace tolva
