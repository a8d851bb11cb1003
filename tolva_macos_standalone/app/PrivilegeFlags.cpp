/*
 * Converts PrivilegeFlags to the stored text and back through one table, so the two directions
 * cannot disagree.
 */
#include "app/PrivilegeFlags.h"

#include "app/CaseTextTable.h"

namespace tolva {

namespace {
constexpr CaseTextTable<PrivilegeFlags, 5> kRawValues{{
    {PrivilegeFlags::reseller, "reseller"},
    {PrivilegeFlags::smsDisabled, "smsDisabled"},
    {PrivilegeFlags::noSms, "no-sms"},
    {PrivilegeFlags::noShareStation, "no-share-station"},
    {PrivilegeFlags::forcedAttract, "forced-attract"},
}};
}  // namespace

QString rawValue(PrivilegeFlags flag) { return textForCase(kRawValues, flag); }
template <>
std::optional<PrivilegeFlags> fromRawValue<PrivilegeFlags>(const QString& raw) {
    // The spelling must be exact: "no-sms" gives noSms, while "noSms" gives none.
    return caseForText(kRawValues, raw);
}

}  // namespace tolva
