#include "services/ServiceSeams.h"

#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"
#include "platform/foundation/Progress.h"

namespace tolva {
namespace {
// For entries without arguments or result; the prefix tells in the log where the name belongs.
std::function<void()> logOnly(const QString& name) { return unfilledHook<void()>("ServiceSeams: " + name); }
}  // namespace

ServiceSeams& ServiceSeams::shared() { return contextSlot<ServiceSeams>(); }

ServiceSeams::ServiceSeams() {
    accountSessionStart = logOnly("accountSessionStart");
    fetchUserResponseTime = quietUnfilledHook<std::optional<QDateTime>()>(QStringLiteral("ServiceSeams: fetchUserResponseTime"));
    actionDelegateInstall = logOnly("actionDelegateInstall");
    filterVendorWarmUp = logOnly("filterVendorWarmUp");
    soundPlay = unfilledHook<void(const QString&)>(QStringLiteral("ServiceSeams: soundPlay"));
    soundStop = unfilledHook<void(const QString&)>(QStringLiteral("ServiceSeams: soundStop"));
    deviceListenerStart = logOnly("deviceListenerStart");
    setEvent = unfilledHook<void(const std::optional<QString>&)>(QStringLiteral("ServiceSeams: setEvent"));
    bluetoothStartScanning = logOnly("bluetoothStartScanning");
    bluetoothLogDiscoveries = logOnly("bluetoothLogDiscoveries");
    dslrStartSearchingIfAlreadyAuthorized = logOnly("dslrStartSearchingIfAlreadyAuthorized");
    dslrRestartSearching = logOnly("dslrRestartSearching");
    // Until the downloader is filled in, its progress is empty and the marks
    // are only remembered.
    downloadProgress = quietUnfilledHook<std::shared_ptr<platform::Progress>()>(
        QStringLiteral("ServiceSeams: downloadProgress"), [progress = std::make_shared<platform::Progress>()] { return progress; });
    // One list shared by the two hooks below, which keep it alive through their captures. Marking
    // "a", "b" and then "b", "c" leaves "a", "b", "c", in the order first marked. Replace both
    // entries together: with only one replaced, marks and reads no longer meet in the same list.
    const auto marked = std::make_shared<QStringList>();
    eventsToDownload = quietUnfilledHook<QStringList()>(QStringLiteral("ServiceSeams: eventsToDownload"), [marked] { return *marked; });
    assetTypesNotDownloaded = quietUnfilledHook<QStringList(const QString&)>(QStringLiteral("ServiceSeams: assetTypesNotDownloaded"));
    setEventsShouldDownload = unfilledHook<void(const QStringList&)>(QStringLiteral("ServiceSeams: setEventsShouldDownload"),
                                                                     [marked](const QStringList& ids) {
                                                                         for (const QString& id : ids)
                                                                             if (!marked->contains(id)) marked->append(id);
                                                                     });
    bluetoothSetAppStart = logOnly("bluetoothSetAppStart");
    startLiveView = logOnly("startLiveView");
    makeDashboardToolButtons = quietUnfilledHook<QList<QWidget*>(platform::ui::ViewController*)>(
        QStringLiteral("ServiceSeams: makeDashboardToolButtons"));
    // makeEventSettingsPages stays empty: the dashboard shows placeholders.
    // Until the exit prompt is filled in nobody can authenticate: the guest
    // stays in the event.
    promptExitPasscode = unfilledHook<void(platform::ui::ViewController*, std::function<void(bool)>)>(
        QStringLiteral("ServiceSeams: promptExitPasscode"), [](platform::ui::ViewController*, std::function<void(bool)> outcome) {
            // The refusal comes at once, inside the call and not later, so the caller must be
            // ready for it before promptExitPasscode returns. An empty outcome is skipped.
            if (outcome) outcome(false);
        });
}

}  // namespace tolva
