#pragma once
// TIFF structures written byte by byte for test files: headers, IFDs and
// their values at any position, in either byte order.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace testsupport {

// A growing buffer with writes at any position, in one byte order.
class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian = false) : be_(bigEndian) {}

    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };

    QByteArray bytes;

    void put8(uint64_t at, uint8_t v) {
        if (bytes.size() < qsizetype(at + 1)) bytes.resize(at + 1, '\0');
        bytes[qsizetype(at)] = char(v);
    }
    void put16(uint64_t at, uint16_t v) {
        put8(at + (be_ ? 0 : 1), v >> 8);
        put8(at + (be_ ? 1 : 0), v & 0xFF);
    }
    void put32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) put8(at + (be_ ? i : 3 - i), uint8_t(v >> (8 * (3 - i))));
    }
    void putText(uint64_t at, const QByteArray& text) {
        for (int i = 0; i < text.size(); ++i) put8(at + i, uint8_t(text[i]));
        put8(at + text.size(), 0);
    }
    void putBytes(uint64_t at, const QByteArray& b) {
        for (int i = 0; i < b.size(); ++i) put8(at + i, uint8_t(b[i]));
    }
    // The header: byte order, magic (42 unless given), first IFD offset.
    void header(uint32_t firstIFD, uint16_t magic = 42) {
        put8(0, be_ ? 'M' : 'I');
        put8(1, be_ ? 'M' : 'I');
        put16(2, magic);
        put32(4, firstIFD);
    }
    // An IFD at `at`; SHORT values go into the first two bytes of the field.
    void ifd(uint64_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        put16(at, uint16_t(entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) {
            const uint64_t e = at + 2 + 12 * k;
            put16(e, entries[k].tag);
            put16(e + 2, entries[k].type);
            put32(e + 4, entries[k].count);
            if (entries[k].type == 3) {
                put16(e + 8, uint16_t(entries[k].value));
                put16(e + 10, 0);
            } else {
                put32(e + 8, entries[k].value);
            }
        }
        put32(at + 2 + 12 * entries.size(), next);
    }
    bool bigEndian() const { return be_; }

private:
    bool be_;
};

}  // namespace testsupport
