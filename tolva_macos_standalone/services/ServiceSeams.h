#pragma once
// The calls from the shell and the screens into services. The composition
// root fills them at start; until then each one logs and does nothing (an
// unfilled hook). The entries belong to the current context, so each test
// starts with the unfilled entries.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Progress;
}
namespace platform::ui {
class ViewController;
}
class QWidget;

namespace tolva {

class CardContainerViewController;

struct ServiceSeams {
    static ServiceSeams& shared();
    ServiceSeams();

    // Account session manager: starts listening to sign-in; the time of the
    // server's answer to the account fetch of this run.
    std::function<void()> accountSessionStart;
    std::function<std::optional<QDateTime>()> fetchUserResponseTime;
    // Action delegate of the action queue.
    std::function<void()> actionDelegateInstall;
    // Filter vendor: registers the program's filters by name, makes the look
    // filters' manager and hands the pipelines segmentation and retouch.
    std::function<void()> filterVendorWarmUp;
    // Sound player.
    std::function<void(const QString& sound)> soundPlay;
    std::function<void(const QString& sound)> soundStop;
    // The orientation listener, whose changes turn the built-in camera.
    std::function<void()> deviceListenerStart;
    // Makes an event current (none: no event).
    std::function<void(const std::optional<QString>& eventId)> setEvent;
    // Bluetooth manager and DSLR manager.
    std::function<void()> bluetoothStartScanning;
    // Turns on discovery logging of the Bluetooth device manager's delegate.
    std::function<void()> bluetoothLogDiscoveries;
    std::function<void()> dslrStartSearchingIfAlreadyAuthorized;
    // Stops the DSLR manager's camera search and starts it again, so that a
    // changed search setting (Wi-Fi or USB only) takes effect.
    std::function<void()> dslrRestartSearching;
    // Event asset downloads: the downloader's byte progress (an empty one
    // until it exists), the events marked for download, and marking them.
    std::function<std::shared_ptr<platform::Progress>()> downloadProgress;
    std::function<QStringList()> eventsToDownload;
    std::function<QStringList(const QString& eventId)> assetTypesNotDownloaded;
    std::function<void(const QStringList& eventIds)> setEventsShouldDownload;
    // Bluetooth kiosk state "appStart"; live view started from the dashboard.
    std::function<void()> bluetoothSetAppStart;
    std::function<void()> startLiveView;
    // The dashboard's tool buttons (camera, audio, language, Bluetooth) and an
    // event's settings pages (event, capture, actions; empty: placeholders),
    // each shown in the given card container.
    std::function<QList<QWidget*>(platform::ui::ViewController* presenter)> makeDashboardToolButtons;
    std::function<QList<platform::ui::ViewController*>(const QString& eventId, CardContainerViewController* container)>
        makeEventSettingsPages;
    // The exit-passcode prompt of a running event's screens: answers whether
    // the operator may leave. Without a prompt the answer is no.
    std::function<void(platform::ui::ViewController* presenter, std::function<void(bool accepted)> outcome)>
        promptExitPasscode;
};

}  // namespace tolva
