/*
 * Formats a storage ID as zero-padded hex: 0x00020001 gives "Logical: 0x0001, Physical: 0x0002,
 * Raw: 0x00020001".
 */
#include "TarnwellCore/TransportHelpers/PTPStorageId.h"

namespace TarnwellCore::PTP {

QString StorageId::description() const {
    const auto hex = [](quint32 v, int width) { return QStringLiteral("0x%1").arg(v, width, 16, QLatin1Char('0')); };
    return QStringLiteral("Logical: %1, Physical: %2, Raw: %3").arg(hex(logicalId, 4), hex(physicalId, 4), hex(rawValue, 8));
}

}  // namespace TarnwellCore::PTP
