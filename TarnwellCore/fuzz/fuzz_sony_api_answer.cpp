// Reads the input as a Sony camera API answer under the HTTP status its
// first two bytes pick; a parsed camera error keeps its response.
#include "TarnwellCore/Sony/TWLSonyAPIAnswer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int status = 100 + (data[0] | (data[1] << 8)) % 500;
    const QByteArray body(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const auto [error, response] = TarnwellCore::TWLSonyAPIAnswer::interpret(status, body, std::nullopt);
    if (body.isEmpty() && status < 300 && (error || response)) __builtin_trap();
    if (status >= 300 && !error) __builtin_trap();
    return 0;
}
