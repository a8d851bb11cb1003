/*
 * Lets a progress object pause and resume a processor. The processor is looked up when a handler
 * is asked for, not when it runs, and is held weakly, so a handler that outlives its processor
 * does nothing.
 */
#include "Actions/Core/ActionProgress.h"

#include "Actions/Core/ActionProcessor.h"

namespace Actions {

ActionProgress::ActionProgress(platform::Progress* parent, const QVariantMap& userInfo) : Progress(parent, userInfo) {}

void ActionProgress::setProcessor(const std::weak_ptr<ActionProcessor>& processor) {
    std::lock_guard lock(mutex_);
    hasProcessor_ = true;
    processor_ = processor;
}

std::shared_ptr<ActionProcessor> ActionProgress::target() const {
    {
        std::lock_guard lock(mutex_);
        // Once a processor was set, its end gives null here, not a fallback to the shared one.
        if (hasProcessor_) return processor_.lock();
    }
    return ActionProcessor::shared();
}

std::function<void()> ActionProgress::pausingHandler() const {
    return [p = std::weak_ptr<ActionProcessor>(target())] {
        if (auto processor = p.lock()) processor->setPaused(true);
    };
}

std::function<void()> ActionProgress::resumingHandler() const {
    return [p = std::weak_ptr<ActionProcessor>(target())] {
        if (auto processor = p.lock()) processor->setPaused(false);
    };
}

}  // namespace Actions
