#pragma once
// Why the text-message service refused to send a guest's link.

namespace tolva {

enum class SMSFailureReason { priceTooHigh, priceTooHighForQuota, notAMobileNumber, quotaExceeded };

}  // namespace tolva
