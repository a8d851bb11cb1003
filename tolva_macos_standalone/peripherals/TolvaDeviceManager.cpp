#include "peripherals/TolvaDeviceManager.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

TolvaDeviceManager& TolvaDeviceManager::shared() { return contextSlot<TolvaDeviceManager>(); }

TolvaDeviceManager::TolvaDeviceManager()
    : writeCommand([](TolvaState state) { WLog("TolvaDeviceManager setAppState: " + rawValue(state) + ", no device connected"); }) {}

void TolvaDeviceManager::setAppState(TolvaState state, bool force) {
    {
        std::lock_guard lock(m_);
        if (last_ == state && !force) return;
        last_ = state;
    }
    if (writeCommand) writeCommand(state);
}

std::optional<TolvaState> TolvaDeviceManager::lastState() const {
    std::lock_guard lock(m_);
    return last_;
}

}  // namespace tolva
