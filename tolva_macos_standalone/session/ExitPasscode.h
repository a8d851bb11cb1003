#pragma once

#include <QString>

namespace tolva {

// Whether `entered` is the account's exit passcode, compared in constant
// time; false when none is set.
bool exitPasscodeMatches(const QString& entered);

}  // namespace tolva
