#include "model/DataCollectionType.h"

namespace tolva {

namespace {
constexpr CaseTextTable<DataCollectionType, 8> kRawValues{{
    {DataCollectionType::checkbox, "checkbox"},
    {DataCollectionType::email, "email"},
    {DataCollectionType::phoneNumber, "phone_number"},
    {DataCollectionType::string, "string"},
    {DataCollectionType::date, "date"},
    {DataCollectionType::password, "password"},
    {DataCollectionType::sectionTitle, "section_title"},
    {DataCollectionType::segment, "segment"},
}};
}  // namespace

QString rawValue(DataCollectionType type) { return textForCase(kRawValues, type); }

template <>
std::optional<DataCollectionType> fromRawValue<DataCollectionType>(const QString& raw) {
    return caseForText(kRawValues, raw);
}

}  // namespace tolva
