/*
 * Sets the TWLLog level to Warning through one static call.
 */
#include "TarnwellCore/Core/TarnwellCoreLateBootstrap.h"

#include "TarnwellCore/Core/TWLLog.h"

namespace TarnwellCore {

void TarnwellCoreLateBootstrap::setupLogging() { TWLLog::setLevel(TWLLogLevel::Warning); }

}  // namespace TarnwellCore
