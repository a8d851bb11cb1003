// Reads the input as the bytes of one event push.
#include "TarnwellCore/Panasonic/PanasonicEventRequest.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto request = TarnwellCore::PanasonicEventRequest::read(bytes);
    if (request.event && request.state != TarnwellCore::PanasonicEventRequest::State::complete) __builtin_trap();
    TarnwellCore::PanasonicEventRequest::eventFromBody(bytes);
    return 0;
}
