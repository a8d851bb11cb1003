#pragma once
// Rights the backend grants or withdraws per operator account, stored as text.

#include "platform/foundation/RawValue.h"

#include <QString>
#include <optional>

namespace tolva {

enum class PrivilegeFlags { reseller, smsDisabled, noSms, noShareStation, forcedAttract };

// "reseller", "smsDisabled", "no-sms", "no-share-station", "forced-attract".
QString rawValue(PrivilegeFlags flag);
std::optional<PrivilegeFlags> fromRawValue(platform::RawTag<PrivilegeFlags>, const QString& raw);

}  // namespace tolva
