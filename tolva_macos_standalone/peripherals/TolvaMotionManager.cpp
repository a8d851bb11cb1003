#include "peripherals/TolvaMotionManager.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

TolvaMotionManager& TolvaMotionManager::shared() {
    return contextSlot<TolvaMotionManager>();
}

void TolvaMotionManager::start(bool isPositiveCase, std::optional<double> rollingWindow) {
    if (!recorder_ || !recorder_->start) {
        WLog(QStringLiteral("TolvaMotionManager - not enabled"));
        return;
    }
    recorder_->start(isPositiveCase, rollingWindow);
}

void TolvaMotionManager::stop(bool discard) {
    WLog(QStringLiteral("TolvaMotionManager stop()"));
    if (!recorder_ || !recorder_->stop) {
        WLog(QStringLiteral("TolvaMotionManager - not enabled"));
        return;
    }
    recorder_->stop(discard);
}

}  // namespace tolva
