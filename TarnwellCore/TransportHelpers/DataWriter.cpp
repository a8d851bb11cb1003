/*
 * Writes UTF-16 text, bare or as a counted PTP string.
 */
#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace TarnwellCore {

DataWriter& DataWriter::writeUtf16LittleEndian(const QString& text, bool zeroTerminated) {
    data_.reserve(data_.size() + 2 * (text.size() + 1));
    for (QChar c : text) writeU16(c.unicode());
    if (zeroTerminated) writeU16(0);
    return *this;
}

DataWriter& DataWriter::writePTPString(const QString& text) {
    if (text.isEmpty()) return writeU8(0);
    // The count includes the terminator: "AB" gives 3, then 41 00 42 00 00 00. It must fit in one
    // byte.
    writeU8(quint8(text.size() + 1));
    return writeUtf16LittleEndian(text, true);
}

}  // namespace TarnwellCore
