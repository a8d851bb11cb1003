/*
 * Passes the call on to the shared processor's reachabilityChanged(), and does nothing while none
 * is set.
 */
#include "Actions/Core/ActionProcessorBridge.h"

#include "Actions/Core/ActionProcessor.h"

namespace Actions {

void ActionProcessorBridge::process() {
    if (auto processor = ActionProcessor::shared()) processor->reachabilityChanged();
}

}  // namespace Actions
