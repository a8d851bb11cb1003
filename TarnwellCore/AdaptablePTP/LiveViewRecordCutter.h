#pragma once
// Cuts the adaptable camera's HTTP live-view stream into records: each is a
// u32 little-endian offset and a u32 size (their sum is the record's length,
// header included) and its bytes. Complete records leave the front of the
// buffer and the newest of them is answered; a partial record stays. A
// length below the header or above the cap is an error (1011) and empties
// the buffer.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <optional>
#include <variant>

namespace TarnwellCore {

inline constexpr quint64 maximumLiveViewRecordLength = 16ull << 20;

std::variant<std::optional<QByteArray>, platform::Error> cutLiveViewRecords(QByteArray& buffer);

}  // namespace TarnwellCore
