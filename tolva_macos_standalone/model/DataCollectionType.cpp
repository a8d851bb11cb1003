/*
 * Maps question types to their stored texts and back through one table. The text cannot be derived
 * from the case name, since phoneNumber is stored as phone_number; a new case needs its own row
 * and a higher count than 8.
 */
#include "model/DataCollectionType.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<DataCollectionType, 8> kRawValues{{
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

QString rawValue(DataCollectionType type) { return platform::textForCase(kRawValues, type); }

std::optional<DataCollectionType> fromRawValue(platform::RawTag<DataCollectionType>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

}  // namespace tolva
