#pragma once
// Where a print gets its QR code stamp, stored as its raw text.

#include "platform/foundation/RawValue.h"

namespace tolva {

enum class PrintQRCodePosition { off, left, right };

QString rawValue(PrintQRCodePosition position);
std::optional<PrintQRCodePosition> fromRawValue(platform::RawTag<PrintQRCodePosition>, const QString& raw);

}  // namespace tolva
