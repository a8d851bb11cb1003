#pragma once
// The short name the operator sees for a capture device type, localised;
// "Change camera" for a type that is not one of the built-in cameras.

#include <QString>

namespace tolva {

QString captureDeviceTypeDisplayName(const QString& deviceType);

}  // namespace tolva
