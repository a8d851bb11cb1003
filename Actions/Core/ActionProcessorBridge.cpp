#include "Actions/Core/ActionProcessorBridge.h"

#include "Actions/Core/ActionProcessor.h"

namespace Actions {

void ActionProcessorBridge::process() { ActionProcessor::shared()->reachabilityChanged(); }

}  // namespace Actions
