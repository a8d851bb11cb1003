#pragma once
// The one object through which a host finds cameras. While searching is
// enabled it runs a cycle again and again: mDNS browse and SSDP searches on
// every interface (with the NOTIFY cache), resolution, evaluation through the
// filters, gateway searches on interfaces that yielded nothing, wired
// cameras and plug-in providers; then it commits the result and tells the
// delegate of losses, then discoveries. Belongs to the main thread; its
// timers run on the platform clock.

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryDelegate.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryDiagnosticsDelegate.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryMDNSFilter.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryManualSearching.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryMode.h"
#include "TarnwellCore/Core/TWLCameraDiscoverySSDPFilter.h"
#include "TarnwellCore/Core/TWLCameraDiscoveryServiceDelegate.h"
#include "TarnwellCore/Core/TWLCoreCameraDiscoveryProvider.h"
#include "TarnwellCore/Core/TWLSSDPBrowserDelegate.h"
#include "TarnwellCore/Core/TWLSSDPRequestDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace TarnwellCore {

class CameraManualDiscoveryImplementation;
class TWLMDNSBrowser;
class TWLMDNSService;
class TWLSSDPBrowser;
class TWLSSDPRequest;

enum class TWLCameraDiscoveryPhase : uint64_t {
    None = 0,
    CheckingWiredCameras = 1,
    CheckingDiscoveryProtocols = 2,
    ResolvingDiscoveryProtocols = 3,
    EvaluatingDiscoveryProtocols = 4,
    CheckingGatewayIP = 5,
    Notifying = 6,
    BailedOut = 7,
};

// A device that the platform's device browser sees (the USB phase).
struct TWLWiredDevice {
    QString name;
    bool isCamera = true;
    bool isUSB = true;
    // Makes the wired camera service for the client name.
    std::function<TWLCameraDiscoveryServicePtr(const QString& clientName)> makeService;
};

class TWLCameraDiscovery : public TWLSSDPRequestDelegate,
                           public TWLSSDPBrowserDelegate,
                           public TWLCameraDiscoveryServiceDelegate,
                           public TWLCoreCameraDiscoveryProviderDelegate,
                           public std::enable_shared_from_this<TWLCameraDiscovery> {
public:
    using DevicesChangedObserver = std::function<void(const QList<std::shared_ptr<TWLCamera>>&)>;
    using WiredDeviceSource = std::function<QList<TWLWiredDevice>()>;

    static std::shared_ptr<TWLCameraDiscovery> sharedInstance();
    // A separate instance (tests); sharedInstance() makes the process-wide one.
    static std::shared_ptr<TWLCameraDiscovery> create();
    ~TWLCameraDiscovery() override;

    void beginSearching();
    void stopSearching();
    void setSearchingEnabled(bool enabled);

    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryDelegate>& d) { delegate_ = d; }
    void setDiagnosticsDelegate(const std::weak_ptr<TWLCameraDiscoveryDiagnosticsDelegate>& d) { diagnosticsDelegate_ = d; }
    TWLCameraDiscoveryMode discoveryMode() const { return discoveryMode_; }
    void setDiscoveryMode(TWLCameraDiscoveryMode mode) { discoveryMode_ = mode; }
    const QString& clientName() const { return clientName_; }
    void setClientName(const QString& name);
    QList<std::shared_ptr<TWLCamera>> availableCameras() const { return availableCameras_; }
    std::shared_ptr<CameraManualDiscoveryImplementation> manualDiscovery() const { return manualDiscovery_; }
    QStringList loadedPluginIdentifiers() const { return loadedPluginIdentifiers_; }
    QStringList enabledPluginIdentifiers() const { return enabledPluginIdentifiers_; }
    bool platformSupportsWiredCameras() const { return true; }
    bool hasAuthorizationToDiscoverWiredCameras() const { return platformSupportsWiredCameras(); }
    TWLCameraDiscoveryPhase currentPhase() const { return currentPhase_; }

    // Returns a token for removeDevicesChangedObserver.
    int addDevicesChangedObserver(DevicesChangedObserver observer);
    void removeDevicesChangedObserver(int token);
    void attemptToObtainWiredCameraAuthorization(const std::function<void(bool)>& callback);
    void registerCameraDiscoveryProvider(const std::shared_ptr<TWLCoreCameraDiscoveryProvider>& provider);
    void setEnabledForPluginWithIdentifier(bool enabled, const QString& identifier);
    void deliverDiagnosticLogLinesToDelegate(const QStringList& lines);
    static void executeSetupSteps(std::vector<std::function<void(std::function<void(bool)>)>> steps,
                                  std::function<void(bool)> then);
    static QString stringForSearchPhase(uint64_t phase);

    // The wired-device list: the platform's USB camera browser by default.
    void setWiredDeviceSource(WiredDeviceSource source) { wiredDeviceSource_ = std::move(source); }
    // The mDNS browse for "_ptp._tcp."; off when false (no Avahi daemon to ask).
    void setMDNSBrowsingEnabled(bool enabled) { mdnsEnabled_ = enabled; }

    // Collaborators' callbacks.
    void ssdpRequestDidFindService(TWLSSDPRequest& request, const std::shared_ptr<TWLSSDPService>& service) override;
    void ssdpRequestDidFinish(TWLSSDPRequest& request) override;
    void ssdpBrowserDidDiscoverService(TWLSSDPBrowser&, const std::shared_ptr<TWLSSDPService>&) override {}
    void ssdpBrowserDidLoseSightOfService(TWLSSDPBrowser&, const std::shared_ptr<TWLSSDPService>&) override {}
    void ssdpBrowserDidStopWithError(TWLSSDPBrowser& browser, const platform::Error& error) override;
    // Any thread: hops to the main queue, then removes the camera whose service is this very object.
    void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService& service) override;
    void cameraDiscoveryProviderDidDiscover(TWLCoreCameraDiscoveryProvider&, const std::shared_ptr<TWLCamera>&) override {}
    void cameraDiscoveryProviderDidLoseSightOf(TWLCoreCameraDiscoveryProvider& provider,
                                               const std::shared_ptr<TWLCamera>& camera) override;

    // Application state (the notifications of these names also drive them).
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    static constexpr char didEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
    static constexpr char willEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";

    TWLCameraDiscoveryServicePtr serviceFromRawSSDPService(const std::shared_ptr<TWLSSDPService>& raw) const;
    TWLCameraDiscoveryServicePtr serviceFromRawMDNSService(const std::shared_ptr<TWLMDNSService>& raw) const;

private:
    TWLCameraDiscovery();
    void setUp();

    bool isAppropriateToExecuteSearchWithMode(TWLCameraDiscoveryMode mode) const;
    void updateSchedulingToMatchAvailabilityAllowingImmediateSearch(bool immediate);
    void scheduleNextSearch();
    void removeScheduling();
    void scheduleIPCheck();
    void performIPCheck();
    void handleReachabilityChanged();
    void stopAndResetState();
    void executeSearch();
    void handleCurrentSearchPhaseCompleted();
    void searchViaDiscoveryProtocols();
    void mDNSBrowseCompleted();
    void checkDiscoveryProtocolsDone();
    void resolveDiscoveredServices();
    void handleMDNSServicesResolvedIfAllDone();
    void evaluateDiscoveredServices();
    void evaluateDiscoveredAndResolvedServices(const QList<TWLCameraDiscoveryServicePtr>& services);
    void searchManuallyAtGatewayAddress();
    void performManualSearches(QList<std::shared_ptr<TWLCameraDiscoveryManualSearching>> searches,
                               std::function<void(const TWLCameraDiscoveryServicePtr&)> then);
    void searchForWiredCameras();
    void commitFoundServicesAndNotify();
    void notifyObservers();
    void removeServiceOnMain(const std::shared_ptr<TWLCameraDiscoveryService>& service);
    bool allowsNetwork() const;
    bool allowsWired() const;

    std::weak_ptr<TWLCameraDiscoveryDelegate> delegate_;
    std::weak_ptr<TWLCameraDiscoveryDiagnosticsDelegate> diagnosticsDelegate_;
    TWLCameraDiscoveryMode discoveryMode_ = TWLCameraDiscoveryMode::NetworkAndWired;
    TWLCameraDiscoveryMode discoveryModeThisSession_ = TWLCameraDiscoveryMode::NetworkAndWired;
    QString clientName_;
    QList<std::shared_ptr<TWLCamera>> availableCameras_;
    std::shared_ptr<CameraManualDiscoveryImplementation> manualDiscovery_;
    QStringList loadedPluginIdentifiers_, enabledPluginIdentifiers_;
    QHash<QString, std::shared_ptr<TWLCoreCameraDiscoveryProvider>> pluginDiscoveryProviders_;
    QList<std::pair<int, DevicesChangedObserver>> observers_;
    int nextObserverToken_ = 1;

    bool searchingEnabled_ = false;
    bool inBackground_ = false;
    TWLCameraDiscoveryPhase currentPhase_ = TWLCameraDiscoveryPhase::None;
    std::vector<std::shared_ptr<TWLCameraDiscoverySSDPFilter>> ssdpFilters_;
    std::vector<std::shared_ptr<TWLCameraDiscoveryMDNSFilter>> mdnsFilters_;
    std::unique_ptr<TWLSSDPBrowser> notifyWatcher_;
    std::unique_ptr<TWLMDNSBrowser> mDNSBrowser_;
    bool mdnsEnabled_ = true;
    quint64 nextSearchTimer_ = 0;  // generation of the pending timer; 0 for none
    quint64 timerGeneration_ = 0;
    quint64 ipCheckGeneration_ = 0;
    // Clock entries of the waiting search, IP check and mDNS browse limit:
    // they end with the discovery.
    platform::Clock::TimerId nextSearchClockTimer_ = 0;
    platform::Clock::TimerId ipCheckClockTimer_ = 0;
    platform::Clock::TimerId mDNSLimitClockTimer_ = 0;
    quint64 searchGeneration_ = 0;
    QList<TWLCameraDiscoveryServicePtr> servicesDiscoveredThisSearch_;
    QStringList interfacesToSearch_;
    QList<std::shared_ptr<TWLMDNSService>> mDNSServices_;
    QHash<QString, std::shared_ptr<TWLSSDPRequest>> ssdpRequests_;
    QList<std::shared_ptr<TWLSSDPService>> ssdpServicesFoundBySearchResponse_;
    bool ssdpSearchFinished_ = true, mDNSSearchFinished_ = true, mDNSResolutionFinished_ = true;
    bool evaluationDone_ = false;
    std::shared_ptr<TWLCameraDiscoveryManualSearching> currentManualSearch_;
    WiredDeviceSource wiredDeviceSource_;
    std::vector<platform::NotificationCenter::Token> notificationTokens_;
};

}  // namespace TarnwellCore
