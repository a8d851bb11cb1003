#pragma once
// The kiosk's connected Bluetooth devices as the guest screens reach them:
// each kiosk state is written to the devices as its mapped command, a repeat
// of the last state only when forced. Until the device side exists the
// writer only logs; one manager per context.

#include "peripherals/TolvaState.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tolva {

class TolvaDeviceManager {
public:
    static TolvaDeviceManager& shared();
    TolvaDeviceManager();

    void setAppState(TolvaState state, bool force);
    std::optional<TolvaState> lastState() const;

    // Writes the command of a state to the connected devices.
    std::function<void(TolvaState)> writeCommand;

private:
    mutable std::mutex m_;
    std::optional<TolvaState> last_;
};

}  // namespace tolva
