#pragma once
// The processor's progress: completed = actions ended since start with any
// outcome but a retryable failure; total = that + the stored actions.
// Pausing or resuming it pauses or resumes its processor.

#include "platform/foundation/Progress.h"

#include <memory>

namespace Actions {

class ActionProcessor;

class ActionProgress : public platform::Progress {
public:
    explicit ActionProgress(platform::Progress* parent = nullptr, const QVariantMap& userInfo = {});

    bool isCancellable() const override { return false; }
    void setCancellable(bool) override {}
    bool isPausable() const override { return true; }
    void setPausable(bool) override {}
    bool isIndeterminate() const override { return false; }
    std::function<void()> pausingHandler() const override;
    void setPausingHandler(std::function<void()>) override {}
    std::function<void()> resumingHandler() const override;
    void setResumingHandler(std::function<void()>) override {}

    // The processor the handlers act on; the shared one when none was set.
    void setProcessor(const std::weak_ptr<ActionProcessor>& processor);

private:
    std::shared_ptr<ActionProcessor> target() const;
    mutable std::mutex mutex_;
    bool hasProcessor_ = false;
    std::weak_ptr<ActionProcessor> processor_;
};

}  // namespace Actions
