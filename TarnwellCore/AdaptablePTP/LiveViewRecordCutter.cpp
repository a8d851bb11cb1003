/*
 * Walks the buffer by an offset and removes the consumed bytes once at the end, so the remainder
 * is moved a single time however many records were complete.
 */
#include "TarnwellCore/AdaptablePTP/LiveViewRecordCutter.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QtEndian>

namespace TarnwellCore {

std::variant<std::optional<QByteArray>, platform::Error> cutLiveViewRecords(QByteArray& buffer) {
    std::optional<QByteArray> latest;
    qsizetype consumed = 0;
    while (buffer.size() - consumed >= 8) {
        const auto* p = reinterpret_cast<const uchar*>(buffer.constData()) + consumed;
        // Added in 64 bits: 0xFFFFFFFF and 9 give 4294967304, which fails the cap, where 32 bits
        // would wrap to a plausible 8.
        const quint64 length = quint64(qFromLittleEndian<quint32>(p)) + qFromLittleEndian<quint32>(p + 4);
        // A record shorter than its header would never leave the buffer.
        if (length < 8 || length > maximumLiveViewRecordLength) {
            buffer.clear();
            return TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure);
        }
        if (quint64(buffer.size() - consumed) < length) break;
        latest = buffer.mid(consumed, qsizetype(length));
        consumed += qsizetype(length);
    }
    buffer.remove(0, consumed);
    return latest;
}

}  // namespace TarnwellCore
