/*
 * Forwards a message unchanged to WLog, adding no prefix or level.
 */
#include "app/LoggingBridge.h"

#include "app/WLog.h"

namespace tolva {

void LoggingBridge::log(const QString& message) const { WLog(message); }

}  // namespace tolva
