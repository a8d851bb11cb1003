#include "peripherals/TolvaMotionManager.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

TolvaMotionManager& TolvaMotionManager::shared() { return contextSlot<TolvaMotionManager>(); }

void TolvaMotionManager::start(bool, std::optional<double>) {
    std::lock_guard lock(m_);
    if (!enabled_) {
        WLog(QStringLiteral("TolvaMotionManager - not enabled"));
        return;
    }
    recording_ = true;
}

void TolvaMotionManager::stop(bool discard) {
    std::lock_guard lock(m_);
    if (!enabled_) {
        WLog(QStringLiteral("TolvaMotionManager - not enabled"));
        return;
    }
    WLog(QStringLiteral("TolvaMotionManager stop()"));
    if (recording_ && !discard) ++kept_;
    recording_ = false;
    if (didStop) didStop(discard);
}

bool TolvaMotionManager::enabled() const {
    std::lock_guard lock(m_);
    return enabled_;
}

void TolvaMotionManager::setEnabled(bool enabled) {
    std::lock_guard lock(m_);
    enabled_ = enabled;
}

bool TolvaMotionManager::isRecording() const {
    std::lock_guard lock(m_);
    return recording_;
}

int TolvaMotionManager::keptRecordings() const {
    std::lock_guard lock(m_);
    return kept_;
}

}  // namespace tolva
