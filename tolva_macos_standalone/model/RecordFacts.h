#pragma once
// What the records decide from without reaching into the session or the
// shell: the online state, the signed-in account and what it may do, the
// build number, and where loaded settings are published. The context's owner
// fills it (tolva::AppContext); unfilled, a fact reads as absent or false.

#include "support/ContextSlots.h"

#include <QVariantMap>
#include <functional>
#include <optional>

namespace tolva {

class DeviceSettings;
class DeviceSettingsGlobal;

struct RecordFacts {
    // The online state (its warning line while still unknown).
    std::function<bool()> isOnline;
    // The signed-in account as the backend describes it.
    std::function<std::optional<QVariantMap>()> userAccount;
    // Whether the account may send text messages (its privilege flags and
    // the service credentials).
    std::function<bool()> canSendTextMessages;
    // This build's number.
    std::function<std::optional<qint64>()> buildNumber;
    // The published settings of this machine and of the account.
    std::function<std::optional<DeviceSettings>()> deviceSettings;
    std::function<void(std::optional<DeviceSettings>)> setDeviceSettings;
    std::function<std::optional<DeviceSettingsGlobal>()> deviceSettingsGlobal;
    std::function<void(std::optional<DeviceSettingsGlobal>)> setDeviceSettingsGlobal;

    // The current context's facts.
    static RecordFacts& current() { return contextSlot<RecordFacts>(); }

    bool online() const { return isOnline && isOnline(); }
    std::optional<QVariantMap> account() const { return userAccount ? userAccount() : std::nullopt; }
    bool maySendTextMessages() const { return canSendTextMessages && canSendTextMessages(); }
    std::optional<qint64> build() const { return buildNumber ? buildNumber() : std::nullopt; }
};

}  // namespace tolva
