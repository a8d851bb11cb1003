/*
 * Maps the privilege flags to their stored texts and back, using one table for both directions so
 * that they cannot drift apart.
 */
#include "model/PrivilegeFlags.h"

#include "platform/foundation/RawValue.h"

namespace tolva {

namespace {
// The stored texts do not all follow the enumerator names: noSms is "no-sms". A new flag needs a
// row here and a larger count.
constexpr platform::CaseTextTable<PrivilegeFlags, 5> kRawValues{{
    {PrivilegeFlags::reseller, "reseller"},
    {PrivilegeFlags::smsDisabled, "smsDisabled"},
    {PrivilegeFlags::noSms, "no-sms"},
    {PrivilegeFlags::noShareStation, "no-share-station"},
    {PrivilegeFlags::forcedAttract, "forced-attract"},
}};
}  // namespace

QString rawValue(PrivilegeFlags flag) { return platform::textForCase(kRawValues, flag); }
std::optional<PrivilegeFlags> fromRawValue(platform::RawTag<PrivilegeFlags>, const QString& raw) {
    return platform::caseForText(kRawValues, raw);
}

}  // namespace tolva
