#pragma once
// Records the kiosk states the Bluetooth device manager is told, as its
// "vozAppStateChanged" notices report them, leaving out what it filters as a
// repeat (the last lasting state again, unless appStart).

#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <optional>

namespace tolva::testing_support {

class KioskStateRecorder {
public:
    explicit KioskStateRecorder(std::function<void(TolvaState)> sink) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            TolvaDeviceManager::appStateChangedNotification, nullptr, nullptr, [this, sink](const platform::Notification&) {
                const TolvaState s = TolvaDeviceManager::shared().appState();
                if (!isEphemeral(s)) {
                    if (lasting_ == s && s != TolvaState::appStart) return;
                    lasting_ = s;
                }
                sink(s);
            });
    }
    ~KioskStateRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    KioskStateRecorder(const KioskStateRecorder&) = delete;
    KioskStateRecorder& operator=(const KioskStateRecorder&) = delete;

private:
    platform::NotificationCenter::Token token_;
    std::optional<TolvaState> lasting_;
};

}  // namespace tolva::testing_support
