// A Fujifilm camera's bytes as the transport and device read them: the input
// as an Init Command Ack payload, as a change list, and as the container
// stream after the handshake, framed as the packet queue frames it.
#include "TarnwellCore/Fuji/Transport/FujiPTPPayloads.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <cstdint>

using namespace TarnwellCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto ack = FujiPTPPayloads::parseInitCommandAck(bytes)) {
        if (bytes.size() <= 3) __builtin_trap();
        if (ack->guid && bytes.size() < 20) __builtin_trap();
        if (ack->name) (void)ack->name->toUpper();
    } else if (bytes.size() > 3) {
        __builtin_trap();
    }

    if (const auto changes = FujiPTPPayloads::parseEventList(bytes)) {
        // Only whole records are read.
        if (qsizetype(changes->size()) > (bytes.size() - 2) / 6) __builtin_trap();
    } else if (bytes.size() >= 2) {
        __builtin_trap();
    }

    qsizetype at = 0;
    for (;;) {
        const auto frame = TWLPTPIPPacket::frame(bytes, at);
        if (frame.status != TWLPTPIPPacket::FrameStatus::Complete) break;
        const TWLPTPIPPacket packet(bytes.mid(at, frame.length));
        at += frame.length;
        (void)packet.ptpResponseCode();
        (void)packet.responseCommandId();
        const TWLPTPMessage message(packet, packet.payload());
        (void)message.parameters();
        if (packet.payload()) (void)FujiPTPPayloads::parseInitCommandAck(*packet.payload());
    }
    return 0;
}
