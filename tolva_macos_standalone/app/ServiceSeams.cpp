/*
 * Gives service hooks a harmless default, so that a caller can invoke one before a real function
 * has been assigned. The constructor fills the hooks, and shared() hands out the object held in
 * the context slot.
 */
#include "app/ServiceSeams.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {
namespace {
// The name is captured by value because the returned function outlives this call.
std::function<void()> logOnly(const QString& name) {
    return [name] { WLog("ServiceSeams: " + name + " not available yet"); };
}
}  // namespace

ServiceSeams& ServiceSeams::shared() { return contextSlot<ServiceSeams>(); }

ServiceSeams::ServiceSeams() {
    accountSessionStart = logOnly("accountSessionStart");
    // Answers with an empty optional and, unlike its neighbours, logs nothing.
    fetchUserResponseTime = [] { return std::optional<QDateTime>(); };
    actionDelegateInstall = logOnly("actionDelegateInstall");
    filterVendorWarmUp = logOnly("filterVendorWarmUp");
    soundPlay = [](const QString& sound) { WLog("ServiceSeams: soundPlay " + sound + " not available yet"); };
    soundStop = [](const QString& sound) { WLog("ServiceSeams: soundStop " + sound + " not available yet"); };
    builtInCameraStart = logOnly("builtInCameraStart");
    deviceListenerStart = logOnly("deviceListenerStart");
    // An absent id is logged as "none".
    setEvent = [](const std::optional<QString>& id) {
        WLog("ServiceSeams: setEvent " + id.value_or("none") + " not available yet");
    };
    bluetoothStartScanning = logOnly("bluetoothStartScanning");
    bluetoothLogDiscoveries = logOnly("bluetoothLogDiscoveries");
    dslrStartSearchingIfAlreadyAuthorized = logOnly("dslrStartSearchingIfAlreadyAuthorized");
}

}  // namespace tolva
