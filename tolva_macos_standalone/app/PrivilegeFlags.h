#pragma once
// Rights the backend grants or withdraws per operator account, stored as text.

#include <QString>
#include <optional>

namespace tolva {

enum class PrivilegeFlags { reseller, smsDisabled, noSms, noShareStation, forcedAttract };

// "reseller", "smsDisabled", "no-sms", "no-share-station", "forced-attract".
QString rawValue(PrivilegeFlags flag);
template <class E>
std::optional<E> fromRawValue(const QString& raw);
template <>
std::optional<PrivilegeFlags> fromRawValue<PrivilegeFlags>(const QString& raw);

}  // namespace tolva
