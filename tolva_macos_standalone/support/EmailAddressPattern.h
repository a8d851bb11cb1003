#pragma once
// The e-mail address check of the guest screens: the whole text must match
// the address pattern (local part or quoted string, then a domain name or a
// bracketed address). Letter case does not matter.

#include <QString>

namespace tolva {

bool matchesEmailAddressPattern(const QString& text);

}  // namespace tolva
