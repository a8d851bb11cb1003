#pragma once
// An open Fujifilm connection handed from a discovery attempt to the camera:
// the channel and the facts of its Init Command Ack.

#include "TarnwellCore/TransportHelpers/PTPIPQueue.h"

#include <QString>

namespace TarnwellCore {

struct FujiInheritedSession {
    PTPIPQueuePtr mainQueue;
    quint32 sessionId = 0;
    QString deviceUid;
    QString deviceHostName;
};

}  // namespace TarnwellCore
