#pragma once
// One 12-byte TIFF IFD entry (tag, type, count, value field) with its value
// decoded by type. Offsets in the value field count from the start of the
// buffer being parsed; every read of the buffer is bounded by its length.

#include <QString>
#include <cstdint>

namespace TarnwellCore {

class IFDEntry {
public:
    // `raw` points at the 12 bytes of the entry inside `data`.
    IFDEntry(const unsigned char* raw, bool bigEndian, const unsigned char* data, uint64_t length);

    // `field` points at the 4 bytes of the value field as stored.
    void setValuesFromRawValue(const unsigned char* field, uint16_t type, bool bigEndian, const unsigned char* data,
                               uint64_t length);

    uint16_t entryId = 0;
    uint16_t entryType = 0;
    int64_t integerValue = 0;
    double floatValue = 0;

    QString description() const;
};

// Bounded big/little-endian reads used by the TIFF walkers.
namespace TiffBytes {
uint16_t u16(const unsigned char* p, bool bigEndian);
uint32_t u32(const unsigned char* p, bool bigEndian);
}  // namespace TiffBytes

}  // namespace TarnwellCore
