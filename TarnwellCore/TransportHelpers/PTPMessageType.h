/*
 * Gives the PTP message kinds their numeric values and converts both ways.
 */
#pragma once
// PTP container types, numbered as in TWLPTPMessage::type().

#include "platform/foundation/RawValue.h"
#include <QtGlobal>
#include <optional>

namespace TarnwellCore::PTP {

enum class MessageType : quint16 { undefined = 0, command = 1, data = 2, response = 3, event = 4 };

constexpr quint16 rawValue(MessageType type) { return static_cast<quint16>(type); }
constexpr std::optional<MessageType> fromRawValue(platform::RawTag<MessageType>, quint16 raw) {
    // The values run from 0 to 4 without gaps, so one comparison is enough: 4 is event, 5 gives
    // none.
    if (raw <= 4) return static_cast<MessageType>(raw);
    return std::nullopt;
}

}  // namespace TarnwellCore::PTP
