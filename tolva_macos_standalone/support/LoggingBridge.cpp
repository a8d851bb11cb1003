/*
 * Passes each message on to WLog unchanged, keeping no state.
 */
#include "support/LoggingBridge.h"

#include "support/WLog.h"

namespace tolva {

void LoggingBridge::log(const QString& message) const { WLog(message); }

}  // namespace tolva
