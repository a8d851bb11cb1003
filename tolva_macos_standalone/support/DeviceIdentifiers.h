#pragma once
#include <QString>

namespace tolva {

// The machine field of uname(), e.g. "x86_64".
QString deviceModelIdentifier();

// length characters drawn uniformly from a-z, A-Z and 0-9.
QString randomAlphanumericString(int length);

}  // namespace tolva
