// Frames the input as a PTP/IP byte stream and reads every packet as the
// transport does: derived response values, messages, handshake payloads.
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype at = 0;
    for (;;) {
        const auto frame = TWLPTPIPPacket::frame(stream, at);
        if (frame.status != TWLPTPIPPacket::FrameStatus::Complete) break;
        const TWLPTPIPPacket packet(stream.mid(at, frame.length));
        at += frame.length;
        if (!packet.isWellFormed()) __builtin_trap();
        (void)packet.ptpResponseCode();
        (void)packet.responseCommandId();
        const TWLPTPMessage message(packet, packet.payload());
        (void)message.firstParameter();
        if (packet.payload()) (void)TWLPTPIPPacket::parseInitCommandAck(*packet.payload());
        (void)packet.description();
    }
    // Whatever is left, read as one packet of its own.
    const TWLPTPIPPacket rest(stream.mid(at));
    (void)TWLPTPMessage(rest, std::nullopt).parameters();
    (void)TWLPTPIPPacket::parseInitCommandAck(stream);
    return 0;
}
