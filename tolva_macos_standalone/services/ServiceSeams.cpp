#include "services/ServiceSeams.h"

#include "imaging/CIFilterVendor.h"
#include "guestsession/EventCoordinator.h"
#include "imaging/FaceRectangleDetector.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/MTFilterManager.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "platform/foundation/Progress.h"

namespace tolva {
namespace {
std::function<void()> logOnly(const QString& name) {
    return [name] { WLog("ServiceSeams: " + name + " not available yet"); };
}
}  // namespace

ServiceSeams& ServiceSeams::shared() { return contextSlot<ServiceSeams>(); }

ServiceSeams::ServiceSeams() {
    accountSessionStart = logOnly("accountSessionStart");
    fetchUserResponseTime = [] { return std::optional<QDateTime>(); };
    actionDelegateInstall = logOnly("actionDelegateInstall");
    filterVendorWarmUp = [] {
        CIFilterVendor::registerFilters();
        MTFilterManager::shared();
        // The still and frame pipelines take their mattes, faces and retouch
        // from the segmentation, face detection and beauty services.
        setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) { return segmentedPersonMatte(image); });
        FaceRetouchSeam::set(detectFaceRectangles, glamRetouch);
    };
    soundPlay = [](const QString& sound) { WLog("ServiceSeams: soundPlay " + sound + " not available yet"); };
    soundStop = [](const QString& sound) { WLog("ServiceSeams: soundStop " + sound + " not available yet"); };
    builtInCameraStart = logOnly("builtInCameraStart");
    deviceListenerStart = logOnly("deviceListenerStart");
    setEvent = [](const std::optional<QString>& id) { EventCoordinator::setEvent(id); };
    bluetoothStartScanning = logOnly("bluetoothStartScanning");
    bluetoothLogDiscoveries = logOnly("bluetoothLogDiscoveries");
    dslrStartSearchingIfAlreadyAuthorized = logOnly("dslrStartSearchingIfAlreadyAuthorized");
    dslrRestartSearching = logOnly("dslrRestartSearching");
    downloadProgress = [progress = std::make_shared<platform::Progress>()] { return progress; };
    // Until the downloader exists the marks are only remembered.
    const auto marked = std::make_shared<QStringList>();
    eventsToDownload = [marked] { return *marked; };
    assetTypesNotDownloaded = [](const QString&) { return QStringList(); };
    setEventsShouldDownload = [marked](const QStringList& ids) {
        for (const QString& id : ids)
            if (!marked->contains(id)) marked->append(id);
    };
    bluetoothSetAppStart = logOnly("bluetoothSetAppStart");
    startLiveView = logOnly("startLiveView");
    makeDashboardToolButtons = [](platform::ui::ViewController*) { return QList<QWidget*>(); };
    // makeEventSettingsPages stays empty: the dashboard shows placeholders.
    // Until the exit prompt exists nobody can authenticate: the guest stays
    // in the event.
    promptExitPasscode = [](platform::ui::ViewController*, std::function<void(bool)> outcome) {
        WLog(QStringLiteral("ServiceSeams: promptExitPasscode not available yet, exit denied"));
        if (outcome) outcome(false);
    };
}

}  // namespace tolva
