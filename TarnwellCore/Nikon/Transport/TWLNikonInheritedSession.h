#pragma once
// An open PTP/IP connection that a Nikon probe hands to the camera found
// through it: the connection number, both channels and the camera's name.

#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"

#include <QString>
#include <optional>

namespace TarnwellCore {

class TWLNikonInheritedSession {
public:
    quint32 sessionId = 0;
    PTPIPQueuePtr mainPTPQueue;
    PTPIPQueuePtr eventPTPQueue;
    std::optional<QString> deviceHostName;
};

}  // namespace TarnwellCore
