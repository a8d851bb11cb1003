#pragma once
// A PTP StorageID: physical storage in the upper, logical storage in the
// lower 16 bits. Equality and hashing use the raw value.

#include <QHash>
#include <QString>

namespace TarnwellCore::PTP {

struct StorageId {
    quint16 logicalId = 0;
    quint16 physicalId = 0;
    quint32 rawValue = 0;

    constexpr StorageId() = default;
    constexpr StorageId(quint32 raw) : logicalId(quint16(raw & 0xFFFF)), physicalId(quint16(raw >> 16)), rawValue(raw) {}

    QString description() const;
    friend constexpr bool operator==(const StorageId& a, const StorageId& b) { return a.rawValue == b.rawValue; }
    friend size_t qHash(const StorageId& s, size_t seed = 0) { return ::qHash(s.rawValue, seed); }
};

}  // namespace TarnwellCore::PTP
