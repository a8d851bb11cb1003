/*
 * Searches repeatedly for cameras on the network, over USB and through plug-ins, and maintains the
 * list of available ones. A cycle moves from phase to phase through
 * handleCurrentSearchPhaseCompleted, which the work of a phase calls when done. Found services
 * gather in servicesDiscoveredThisSearch_; the commit phase turns them into cameras and tells the
 * delegate and observers. Asynchronous callbacks hold the object weakly and compare a generation
 * number or the phase, so answers to an abandoned search are dropped. Objects come from create,
 * and the state belongs to the main queue.
 */
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"

#include "TarnwellCore/GenericWired/WiredCameraDevice.h"
#include "platform/devices/CameraDeviceBrowser.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/CameraManualDiscoveryImplementation.h"
#include "TarnwellCore/Discovery/PanasonicSSDPFilter.h"
#include "TarnwellCore/Discovery/SonyPTPSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLCanonSSDPFilter.h"
#include "TarnwellCore/Discovery/TWLCanonSearching.h"
#include "TarnwellCore/Discovery/TWLFujiDirectSearching.h"
#include "TarnwellCore/Discovery/TWLHTTPSonySSDPFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/TWLNikonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLNikonSearching.h"
#include "TarnwellCore/Discovery/TWLOlympusSearching.h"
#include "TarnwellCore/Discovery/TWLSSDPBrowser.h"
#include "TarnwellCore/Discovery/TWLSSDPRequest.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Discovery/TWLSonySearching.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "TarnwellCore/Plug-Ins/PluginLoader.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"
#include "platform/foundation/AssertOn.h"

#include <QCoreApplication>
#include <QSet>

namespace TarnwellCore {

namespace {

// In seconds, like the next two: the pause between searches, the period of the address check and
// the longest wait for the mDNS browse.
constexpr double kNextSearchDelay = 3.0;
constexpr double kIPCheckInterval = 2.0;
constexpr double kMDNSBrowseLimit = 3.0;

constexpr int kMDNSResolveTimeoutMs = 2000;

// Null equals nothing, not even another null, so two cameras without a service do not pass for the
// same one.
bool sameService(const TWLCameraDiscoveryService* a, const TWLCameraDiscoveryService* b) {
    return a && b && (a == b || a->isEqual(*b));
}

}  // namespace

std::shared_ptr<TWLCameraDiscovery> TWLCameraDiscovery::sharedInstance() {
    platform::assertOnMain();
    static std::shared_ptr<TWLCameraDiscovery> instance = create();
    return instance;
}

std::shared_ptr<TWLCameraDiscovery> TWLCameraDiscovery::create() {
    platform::assertOnMain();
    std::shared_ptr<TWLCameraDiscovery> discovery(new TWLCameraDiscovery);
    // Kept out of the constructor because setUp calls shared_from_this, which needs the shared
    // pointer to exist already.
    discovery->setUp();
    return discovery;
}

TWLCameraDiscovery::TWLCameraDiscovery() = default;

// The timer and notification callbacks hold weak pointers and would do nothing from now on; they
// are removed so that none lingers.
TWLCameraDiscovery::~TWLCameraDiscovery() {
    cancelTimer(nextSearchClockTimer_);
    cancelTimer(ipCheckClockTimer_);
    cancelTimer(mDNSLimitClockTimer_);
    for (const auto& token : notificationTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void TWLCameraDiscovery::setUp() {
    manualDiscovery_ = std::make_shared<CameraManualDiscoveryImplementation>();
    PluginLoader::shared().loadPlugins(shared_from_this(), manualDiscovery_);
    // A plug-in that registered a provider while loading loses its family to a built-in provider
    // registered here, since the last registration wins.
    manualDiscovery_->registerProvider(std::make_shared<TWLOlympusSearching>());
    manualDiscovery_->registerProvider(std::make_shared<TWLNikonSearching>());
    manualDiscovery_->registerProvider(std::make_shared<TWLFujiDirectSearching>());
    manualDiscovery_->registerProvider(std::make_shared<TWLCanonSearching>());
    manualDiscovery_->registerProvider(std::make_shared<TWLSonySearching>());
    const QString name = QCoreApplication::applicationName();
    // Also passes the name to manualDiscovery_, which therefore has to exist by now.
    setClientName(name.isEmpty() ? QStringLiteral("Tarnwell") : name);
    // The wired phase asks the platform's USB camera browser.
    wiredDeviceSource_ = [] {
        auto& browser = platform::CameraDeviceBrowser::shared();
        browser.start();
        QList<TWLWiredDevice> out;
        // Each entry carries a function that makes its service, so no service is created until the
        // wired phase has accepted the device.
        for (const auto& device : browser.devices())
            out.append({device->name(), true, device->transportType() == QLatin1String("usb"),
                        [device](const QString& clientName) -> TWLCameraDiscoveryServicePtr {
                            return WiredCameraDevice::create(device, clientName);
                        }});
        return out;
    };

    // The order matters: the first filter that matches an announcement makes its service.
    ssdpFilters_ = {std::make_shared<TWLCanonSSDPFilter>(), std::make_shared<TWLHTTPSonySSDPFilter>(),
                    std::make_shared<SonyPTPSSDPFilter>(), std::make_shared<PanasonicSSDPFilter>()};
    mdnsFilters_ = {std::make_shared<TWLCanonMDNSFilter>()};
    // The setting is read once, during set-up.
    if (TWLNikonMDNSFilter::nikonPCModeEnabled()) mdnsFilters_.push_back(std::make_shared<TWLNikonMDNSFilter>());
    notifyWatcher_ = std::make_unique<TWLSSDPBrowser>();
    notifyWatcher_->setDelegate(std::static_pointer_cast<TWLSSDPBrowserDelegate>(shared_from_this()));

    scheduleIPCheck();
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto main = platform::DispatchQueue::main();
    // A strong capture in these observers would keep the object alive through the notification
    // centre, and the destructor that removes them would not run.
    notificationTokens_.push_back(center.addObserver(WiFiReachability::reachabilityChangedNotificationName(), nullptr, main,
                                                     [weak](const auto&) {
                                                         if (auto self = weak.lock()) self->handleReachabilityChanged();
                                                     }));
    notificationTokens_.push_back(center.addObserver(QString::fromLatin1(didEnterBackgroundNotification), nullptr, main,
                                                     [weak](const auto&) {
                                                         if (auto self = weak.lock()) self->applicationDidEnterBackground();
                                                     }));
    notificationTokens_.push_back(center.addObserver(QString::fromLatin1(willEnterForegroundNotification), nullptr, main,
                                                     [weak](const auto&) {
                                                         if (auto self = weak.lock()) self->applicationWillEnterForeground();
                                                     }));
    // Takes the same path as a change notice, so scheduling reflects the present network state
    // without waiting for the first change.
    handleReachabilityChanged();
}

// Consults the session's mode rather than discoveryMode_, so a mode set during a session takes
// effect at the next beginSearching.
bool TWLCameraDiscovery::allowsNetwork() const {
    return discoveryModeThisSession_ != TWLCameraDiscoveryMode::Wired;
}

bool TWLCameraDiscovery::allowsWired() const {
    return discoveryModeThisSession_ != TWLCameraDiscoveryMode::Network && platformSupportsWiredCameras();
}

// Public operations

void TWLCameraDiscovery::beginSearching() {
    platform::assertOnMain();
    // A running search is dropped first; otherwise the phase would not be idle and no search would
    // start in the new mode.
    if (searchingEnabled_) stopAndResetState();
    discoveryModeThisSession_ = discoveryMode_;
    setSearchingEnabled(true);
}

// Does not cut the current cycle short: its phases run on, but the commit changes nothing while
// searching is off, and no further search is scheduled.
void TWLCameraDiscovery::stopSearching() {
    platform::assertOnMain();
    setSearchingEnabled(false);
}

void TWLCameraDiscovery::setSearchingEnabled(bool enabled) {
    searchingEnabled_ = enabled;
    updateSchedulingToMatchAvailabilityAllowingImmediateSearch(true);
}

void TWLCameraDiscovery::setClientName(const QString& name) {
    clientName_ = name;
    if (manualDiscovery_) manualDiscovery_->noteUpdatedClientName(name);
}

int TWLCameraDiscovery::addDevicesChangedObserver(DevicesChangedObserver observer) {
    // Tokens only count up, so an old token cannot remove an observer added later.
    const int token = nextObserverToken_++;
    observers_.append({token, std::move(observer)});
    return token;
}

void TWLCameraDiscovery::removeDevicesChangedObserver(int token) {
    observers_.removeIf([token](const auto& entry) { return entry.first == token; });
}

void TWLCameraDiscovery::attemptToObtainWiredCameraAuthorization(const std::function<void(bool)>& callback) {
    platform::CameraDeviceBrowser::shared().start();
    platform::CameraDeviceBrowser::shared().requestAuthorization(callback);
}

// A plug-in starts out enabled. The identifier lists decide whether it is used, and the hash finds
// its provider.
void TWLCameraDiscovery::registerCameraDiscoveryProvider(const std::shared_ptr<TWLCoreCameraDiscoveryProvider>& provider) {
    if (!provider) return;
    const QString id = provider->providerIdentifier();
    pluginDiscoveryProviders_.insert(id, provider);
    loadedPluginIdentifiers_.append(id);
    enabledPluginIdentifiers_.append(id);
}

// Unknown identifiers are ignored. Disabling does not stop a provider that is already running; it
// is merely no longer started or asked for its cameras.
void TWLCameraDiscovery::setEnabledForPluginWithIdentifier(bool enabled, const QString& identifier) {
    if (!loadedPluginIdentifiers_.contains(identifier)) return;
    if (enabled && !enabledPluginIdentifiers_.contains(identifier)) enabledPluginIdentifiers_.append(identifier);
    if (!enabled) enabledPluginIdentifiers_.removeAll(identifier);
}

void TWLCameraDiscovery::deliverDiagnosticLogLinesToDelegate(const QStringList& lines) {
    // The delegate is looked up when the block runs on the main queue, so lines for a delegate
    // that has gone by then are dropped.
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, lines] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->diagnosticsDelegate_.lock()) d->didGenerateLogLines(*self, lines);
    });
}

// Runs the steps one after another, each answer either starting the rest or ending the chain. With
// steps A, B and C and a false from B, C does not run and then receives false; an empty list
// counts as success.
void TWLCameraDiscovery::executeSetupSteps(std::vector<std::function<void(std::function<void(bool)>)>> steps,
                                           std::function<void(bool)> then) {
    if (steps.empty()) return then(true);
    auto first = std::move(steps.front());
    steps.erase(steps.begin());
    // A step must call its callback no more than once, because the callback moves the remaining
    // steps and the final handler out of itself.
    first([rest = std::move(steps), then](bool ok) mutable {
        if (!ok) return then(false);
        executeSetupSteps(std::move(rest), std::move(then));
    });
}

QString TWLCameraDiscovery::stringForSearchPhase(uint64_t phase) {
    // Indexed by the phase's number, so the order must match the enum's. It is not the order of a
    // cycle, in which wired cameras come after the gateway.
    static const char* const names[] = {"TWLCameraDiscoveryPhaseNone",
                                        "TWLCameraDiscoveryPhaseCheckingWiredCameras",
                                        "TWLCameraDiscoveryPhaseCheckingDiscoveryProtocols",
                                        "TWLCameraDiscoveryPhaseResolvingDiscoveryProtocols",
                                        "TWLCameraDiscoveryPhaseEvaluatingDiscoveryProtocols",
                                        "TWLCameraDiscoveryPhaseCheckingGatewayIP",
                                        "TWLCameraDiscoveryPhaseNotifying",
                                        "TWLCameraDiscoveryPhaseBailedOut"};
    return phase < 8 ? QString::fromLatin1(names[phase]) : QStringLiteral("unknown");
}

// Scheduling

bool TWLCameraDiscovery::isAppropriateToExecuteSearchWithMode(TWLCameraDiscoveryMode mode) const {
    // These two conditions rule out a search whatever the mode; past them, one usable source is
    // enough.
    if (!searchingEnabled_ || inBackground_) return false;
    const bool wired = mode != TWLCameraDiscoveryMode::Network && platformSupportsWiredCameras();
    // Network searching needs an address on the suggested interface.
    const bool network =
        mode != TWLCameraDiscoveryMode::Wired &&
        TWLNetworkConfigurationHelper::ipAddressOfInterface(TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication())
            .has_value();
    // An enabled plug-in justifies a search by itself, even without a network address or wired
    // support.
    return wired || network || !enabledPluginIdentifiers_.isEmpty();
}

// Called after state changes that bear on searching. It either removes the scheduling or sees to
// it that a search starts, is pending or is already running.
void TWLCameraDiscovery::updateSchedulingToMatchAvailabilityAllowingImmediateSearch(bool immediate) {
    if (!isAppropriateToExecuteSearchWithMode(discoveryModeThisSession_)) return removeScheduling();
    if (allowsNetwork()) {
        std::optional<platform::Error> error;
        // A failure is logged and the search goes on, since the active SSDP requests can still
        // find services.
        if (!notifyWatcher_->beginSearchingForServices(&error))
            TWL_LOG_ERROR(QStringLiteral("SSDP NOTIFY watcher failed to start with error: %1")
                              .arg(error ? error->localizedDescription() : QString()));
    }
    // A cycle under way is left alone; at its end it calls this method again, which then schedules
    // the next one.
    const bool idle = currentPhase_ == TWLCameraDiscoveryPhase::None || currentPhase_ == TWLCameraDiscoveryPhase::BailedOut;
    if (immediate && idle) {
        removeScheduling();
        executeSearch();
    } else if (idle && nextSearchTimer_ == 0) {
        // Reached only when no search is pending, so repeated calls do not keep pushing the next
        // one back.
        scheduleNextSearch();
    }
}

void TWLCameraDiscovery::scheduleNextSearch() {
    // The number also marks a pending search: nextSearchTimer_ is non-zero while one waits, and a
    // timer whose number no longer matches does nothing.
    const quint64 generation = ++timerGeneration_;
    nextSearchTimer_ = generation;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    cancelTimer(nextSearchClockTimer_);
    nextSearchClockTimer_ = afterOnMain(kNextSearchDelay, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->nextSearchTimer_ != generation) return;
        // Cleared before the search so that code running from it can schedule the next one. The
        // conditions are tested again because they may have changed during the wait.
        self->nextSearchTimer_ = 0;
        self->nextSearchClockTimer_ = 0;
        if (self->isAppropriateToExecuteSearchWithMode(self->discoveryModeThisSession_)) self->executeSearch();
    });
}

void TWLCameraDiscovery::removeScheduling() {
    notifyWatcher_->stopSearching();
    // Disarms a timer callback that is already on its way and can no longer be cancelled.
    nextSearchTimer_ = 0;
    cancelTimer(nextSearchClockTimer_);
}

void TWLCameraDiscovery::scheduleIPCheck() {
    // Each check schedules the next, which makes a repeating timer. Raising the number ends an
    // earlier chain, so two do not run side by side.
    const quint64 generation = ++ipCheckGeneration_;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    cancelTimer(ipCheckClockTimer_);
    ipCheckClockTimer_ = afterOnMain(kIPCheckInterval, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->ipCheckGeneration_ != generation) return;
        self->ipCheckClockTimer_ = 0;
        self->performIPCheck();
        self->scheduleIPCheck();
    });
}

// Restarts the cycle when no timer is left to do so, for example when an interface gains an
// address after a search was ruled out for lack of one.
void TWLCameraDiscovery::performIPCheck() {
    const auto address =
        TWLNetworkConfigurationHelper::ipAddressOfInterface(TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication());
    // A missing address stops the check in Network mode alone; in the other modes wired cameras
    // may still be found.
    if (!address && discoveryModeThisSession_ == TWLCameraDiscoveryMode::Network) return;
    // A pending timer will start the search itself.
    if (nextSearchTimer_ != 0 || !searchingEnabled_) return;
    if (currentPhase_ != TWLCameraDiscoveryPhase::None && currentPhase_ != TWLCameraDiscoveryPhase::BailedOut) return;
    executeSearch();
}

void TWLCameraDiscovery::handleReachabilityChanged() {
    updateSchedulingToMatchAvailabilityAllowingImmediateSearch(true);
}

void TWLCameraDiscovery::applicationDidEnterBackground() {
    // Cancelling stops a waiting check; the raised number also silences one already queued.
    ++ipCheckGeneration_;
    cancelTimer(ipCheckClockTimer_);
    inBackground_ = true;
    // Abandons the cycle under way: callbacks that test for their own phase find a different one
    // and go no further.
    if (currentPhase_ != TWLCameraDiscoveryPhase::None) currentPhase_ = TWLCameraDiscoveryPhase::BailedOut;
    // With inBackground_ set this removes the scheduling, and no search starts in spite of the
    // argument.
    updateSchedulingToMatchAvailabilityAllowingImmediateSearch(true);
}

void TWLCameraDiscovery::applicationWillEnterForeground() {
    inBackground_ = false;
    // executeSearch starts only from None, so the abandoned phase must be reset before the
    // scheduling is updated.
    if (currentPhase_ == TWLCameraDiscoveryPhase::BailedOut) currentPhase_ = TWLCameraDiscoveryPhase::None;
    updateSchedulingToMatchAvailabilityAllowingImmediateSearch(true);
    // Entering the background ended the chain of checks, so a new one is started.
    scheduleIPCheck();
}

void TWLCameraDiscovery::stopAndResetState() {
    currentPhase_ = TWLCameraDiscoveryPhase::None;
    // Callbacks still on their way carry the old number and drop their answers.
    ++searchGeneration_;
    servicesDiscoveredThisSearch_.clear();
    mDNSSearchFinished_ = mDNSResolutionFinished_ = true;
    mDNSBrowser_.reset();
    cancelTimer(mDNSLimitClockTimer_);
    mDNSServices_.clear();
    // Goes through the registered plug-ins, not just the enabled ones, because one may have been
    // disabled while it was running.
    for (const auto& provider : pluginDiscoveryProviders_) provider->stopDiscovery();
    // The copy keeps the requests alive while they are cancelled, with the member already empty.
    const auto requests = ssdpRequests_;
    ssdpRequests_.clear();
    for (const auto& request : requests) {
        // Detached first, so that a report made during cancelling does not reach this object.
        request->setDelegate({});
        request->cancelSearch();
    }
    ssdpSearchFinished_ = true;
    ssdpServicesFoundBySearchResponse_.clear();
    if (currentManualSearch_) currentManualSearch_->cancel();
    currentManualSearch_.reset();
}

// The cycle

void TWLCameraDiscovery::executeSearch() {
    // One cycle at a time: a call during a running or abandoned cycle has no effect.
    if (currentPhase_ != TWLCameraDiscoveryPhase::None) return;
    ++searchGeneration_;
    for (const QString& id : enabledPluginIdentifiers_) {
        const auto provider = pluginDiscoveryProviders_.value(id);
        if (!provider) continue;
        // Set before the start so that a report made while starting already has a receiver.
        provider->setDelegate(std::static_pointer_cast<TWLCoreCameraDiscoveryProviderDelegate>(shared_from_this()));
        provider->startDiscoveryInMode(discoveryModeThisSession_, clientName_);
    }
    ssdpServicesFoundBySearchResponse_.clear();
    mDNSServices_.clear();
    servicesDiscoveredThisSearch_.clear();
    ssdpSearchFinished_ = mDNSSearchFinished_ = false;
    evaluationDone_ = false;
    // A failed query counts as no interfaces. Evaluation later removes the interfaces that already
    // lead to a camera, and the gateway phase probes what is left.
    interfacesToSearch_ = allowsNetwork() ? TWLNetworkConfigurationHelper::allInterfaces().value_or(QStringList{}) : QStringList{};
    // The phase is still None, so this call enters the first one.
    handleCurrentSearchPhaseCompleted();
}

// Each case stores the next phase before starting its work, because the work may finish at once
// and call this method again from inside. A wired-only session passes through the network phases
// in such nested calls.
void TWLCameraDiscovery::handleCurrentSearchPhaseCompleted() {
    using P = TWLCameraDiscoveryPhase;
    switch (currentPhase_) {
    case P::None: currentPhase_ = P::CheckingDiscoveryProtocols; return searchViaDiscoveryProtocols();
    case P::CheckingDiscoveryProtocols: currentPhase_ = P::ResolvingDiscoveryProtocols; return resolveDiscoveredServices();
    case P::ResolvingDiscoveryProtocols: currentPhase_ = P::EvaluatingDiscoveryProtocols; return evaluateDiscoveredServices();
    case P::EvaluatingDiscoveryProtocols: currentPhase_ = P::CheckingGatewayIP; return searchManuallyAtGatewayAddress();
    case P::CheckingGatewayIP: currentPhase_ = P::CheckingWiredCameras; return searchForWiredCameras();
    case P::CheckingWiredCameras: currentPhase_ = P::Notifying; return commitFoundServicesAndNotify();
    // The false argument makes the next cycle wait for the timer; true would start it at once and
    // leave no pause.
    case P::Notifying: currentPhase_ = P::None; return updateSchedulingToMatchAvailabilityAllowingImmediateSearch(false);
    // A cycle abandoned in the background ends without scheduling another; the return to the
    // foreground does that.
    case P::BailedOut: currentPhase_ = P::None; return;
    }
}

// Browses mDNS and sends SSDP requests side by side. Each half raises its own finished flag, and
// the phase ends when both are up.
void TWLCameraDiscovery::searchViaDiscoveryProtocols() {
    if (!allowsNetwork()) return handleCurrentSearchPhaseCompleted();
    const quint64 generation = searchGeneration_;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    if (mdnsEnabled_) {
        mDNSBrowser_ = std::make_unique<TWLMDNSBrowser>();
        mDNSBrowser_->browse(
            QStringLiteral("_ptp._tcp"),
            [weak, generation](const std::shared_ptr<TWLMDNSService>& service, bool moreComing) {
                auto self = weak.lock();
                // Besides old searches, this drops services reported after the browse was declared
                // finished.
                if (!self || self->searchGeneration_ != generation || self->mDNSSearchFinished_) return;
                if (service) self->mDNSServices_.append(service);
                // The first report with nothing more to come ends the browse without waiting for
                // the time limit.
                if (!moreComing) self->mDNSBrowseCompleted();
            },
            [weak, generation] {
                auto self = weak.lock();
                if (self && self->searchGeneration_ == generation && !self->mDNSSearchFinished_) self->mDNSBrowseCompleted();
            });
        cancelTimer(mDNSLimitClockTimer_);
        // Bounds the wait, since a network without matching services may bring no report and the
        // phase would not end.
        mDNSLimitClockTimer_ = afterOnMain(kMDNSBrowseLimit, [weak, generation] {
            auto self = weak.lock();
            if (!self || self->searchGeneration_ != generation) return;
            self->mDNSLimitClockTimer_ = 0;
            if (!self->mDNSSearchFinished_) self->mDNSBrowseCompleted();
        });
    } else {
        mDNSSearchFinished_ = true;
    }
    if (interfacesToSearch_.isEmpty()) {
        ssdpSearchFinished_ = true;
    } else {
        QStringList terms;
        for (const auto& filter : ssdpFilters_) terms += filter->searchTerms();
        ssdpRequests_.clear();
        for (const QString& name : interfacesToSearch_) {
            auto request = std::make_shared<TWLSSDPRequest>(name);
            request->setDelegate(std::static_pointer_cast<TWLSSDPRequestDelegate>(shared_from_this()));
            ssdpRequests_.insert(name, request);
        }
        // The requests are all in the table before the first one starts, and the loop walks a
        // copy. A request that finishes at once removes itself; if the others were not yet listed,
        // the table would look empty and the SSDP half finished too early.
        const auto requests = ssdpRequests_;
        for (const auto& request : requests) request->beginSearchWithTerms(terms);
    }
    // Needed when neither half will call back, as with mDNS off and no interfaces. If a callback
    // has already moved the phase on, the call does nothing.
    checkDiscoveryProtocolsDone();
}

void TWLCameraDiscovery::mDNSBrowseCompleted() {
    mDNSSearchFinished_ = true;
    if (mDNSBrowser_) {
        mDNSBrowser_->stop();
        // This may run inside one of the browser's own callbacks, so the event loop deletes it
        // later. Releasing the pointer keeps the unique_ptr from deleting it as well.
        mDNSBrowser_->deleteLater();
        (void)mDNSBrowser_.release();
    }
    checkDiscoveryProtocolsDone();
}

void TWLCameraDiscovery::checkDiscoveryProtocolsDone() {
    // The phase test keeps a late finish from advancing a cycle that has moved on or been
    // abandoned.
    if (currentPhase_ == TWLCameraDiscoveryPhase::CheckingDiscoveryProtocols && ssdpSearchFinished_ && mDNSSearchFinished_)
        handleCurrentSearchPhaseCompleted();
}

void TWLCameraDiscovery::ssdpRequestDidFindService(TWLSSDPRequest&, const std::shared_ptr<TWLSSDPService>& service) {
    if (service) ssdpServicesFoundBySearchResponse_.append(service);
}

void TWLCameraDiscovery::ssdpRequestDidFinish(TWLSSDPRequest& request) {
    const auto held = ssdpRequests_.take(request.interfaceName());
    request.setDelegate({});
    // There is one request for each interface, and the last to finish completes the SSDP half.
    if (ssdpRequests_.isEmpty()) ssdpSearchFinished_ = true;
    // The request is released once its own call has returned.
    if (held) platform::DispatchQueue::main()->async([held] {});
    checkDiscoveryProtocolsDone();
}

void TWLCameraDiscovery::ssdpBrowserDidStopWithError(TWLSSDPBrowser&, const platform::Error& error) {
    TWL_LOG_ERROR(QStringLiteral("NOTIFY watcher failed with error: %1").arg(error.localizedDescription()));
}

void TWLCameraDiscovery::resolveDiscoveredServices() {
    if (!allowsNetwork()) return handleCurrentSearchPhaseCompleted();
    // Raised again by the answer that completes the phase, so that later answers do not advance it
    // a second time.
    mDNSResolutionFinished_ = false;
    const quint64 generation = searchGeneration_;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    // Walks a copy because a failed resolution removes its service from mDNSServices_.
    for (const auto& service : QList(mDNSServices_)) {
        TWLMDNSBrowser::resolve(service, kMDNSResolveTimeoutMs, [weak, generation, service](bool resolved) {
            auto self = weak.lock();
            if (!self || self->searchGeneration_ != generation) return;
            // A service left here without a host name would hold up the phase for good.
            if (!resolved) self->mDNSServices_.removeAll(service);
            self->handleMDNSServicesResolvedIfAllDone();
        });
    }
    // Without mDNS services no callback comes, so this call ends the phase.
    handleMDNSServicesResolvedIfAllDone();
}

void TWLCameraDiscovery::handleMDNSServicesResolvedIfAllDone() {
    if (mDNSResolutionFinished_ || currentPhase_ != TWLCameraDiscoveryPhase::ResolvingDiscoveryProtocols) return;
    // An empty host name marks a service whose resolution is still outstanding.
    for (const auto& service : mDNSServices_)
        if (service->hostName.isEmpty()) return;
    mDNSResolutionFinished_ = true;
    handleCurrentSearchPhaseCompleted();
}

TWLCameraDiscoveryServicePtr TWLCameraDiscovery::serviceFromRawSSDPService(const std::shared_ptr<TWLSSDPService>& raw) const {
    // The first match decides even when it makes no service: the result is then null and later
    // filters are not tried.
    for (const auto& filter : ssdpFilters_)
        if (filter->serviceMatchesFilter(*raw)) return filter->createServiceFromSSDPService(raw, clientName_);
    return nullptr;
}

TWLCameraDiscoveryServicePtr TWLCameraDiscovery::serviceFromRawMDNSService(const std::shared_ptr<TWLMDNSService>& raw) const {
    for (const auto& filter : mdnsFilters_)
        if (filter->serviceMatchesFilter(*raw)) return filter->createServiceFromMDNSService(raw, clientName_);
    return nullptr;
}

// Turns the raw announcements into candidate services, resolves each one and its metadata, and
// passes on the distinct ones that succeeded.
void TWLCameraDiscovery::evaluateDiscoveredServices() {
    auto candidates = std::make_shared<QList<TWLCameraDiscoveryServicePtr>>();
    for (const auto& raw : mDNSServices_)
        if (auto service = serviceFromRawMDNSService(raw)) candidates->append(service);
    // Answers to the active requests and announcements heard by the watcher are judged together.
    // The same one may occur in both; duplicates are dropped after resolution.
    auto raws = ssdpServicesFoundBySearchResponse_;
    raws += notifyWatcher_->discoveredServices();
    for (const auto& raw : raws) {
        bool accepted = ssdpFilters_.empty();
        for (const auto& filter : ssdpFilters_) accepted = accepted || filter->serviceMatchesFilter(*raw);
        if (!accepted) continue;
        if (auto service = serviceFromRawSSDPService(raw)) candidates->append(service);
    }
    // Without candidates no callback would come to end the phase.
    if (candidates->isEmpty()) return evaluateDiscoveredAndResolvedServices({});

    const quint64 generation = searchGeneration_;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    // The callbacks share the list and remove failed candidates from it, so the loop walks a copy.
    for (const auto& candidate : QList(*candidates)) {
        candidate->resolveService(
            [weak, generation, candidate, candidates, main](const auto&, const std::optional<platform::Error>& serviceError) {
                // Metadata is requested even when the service failed to resolve; that error is
                // carried along and removes the candidate afterwards.
                candidate->resolveMetadata(
                    [weak, generation, candidate, candidates, serviceError](const auto&,
                                                                            const std::optional<platform::Error>& error) {
                        auto self = weak.lock();
                        if (!self || self->searchGeneration_ != generation) return;
                        if (serviceError || error) candidates->removeAll(candidate);
                        // Waits until the remaining candidates have their metadata. With three
                        // candidates of which one has failed, the list holds two, and the phase
                        // goes on once both are resolved.
                        for (const auto& c : *candidates)
                            if (!c->metadataHasBeenResolved()) return;
                        // More than one answer can get past the loop above, but only the first may
                        // end the phase.
                        if (self->evaluationDone_) return;
                        // Keeps the first of several equal services, so an announcement heard
                        // twice gives one service.
                        QList<TWLCameraDiscoveryServicePtr> distinct;
                        for (const auto& c : *candidates) {
                            bool seen = false;
                            for (const auto& d : distinct) seen = seen || sameService(c.get(), d.get());
                            if (!seen) distinct.append(c);
                        }
                        self->evaluateDiscoveredAndResolvedServices(distinct);
                    },
                    main);
            },
            main);
    }
}

void TWLCameraDiscovery::evaluateDiscoveredAndResolvedServices(const QList<TWLCameraDiscoveryServicePtr>& services) {
    // A result that arrives after the app has gone to the background finds another phase and is
    // dropped.
    if (currentPhase_ != TWLCameraDiscoveryPhase::EvaluatingDiscoveryProtocols) return;
    evaluationDone_ = true;
    servicesDiscoveredThisSearch_ += services;
    QSet<QString> served;
    for (const auto& service : services)
        if (const auto address = service->ipv4Address())
            served.insert(TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(*address));
    // Cameras in use also count as serving their interface, even if this search did not find them,
    // so their gateway is not probed.
    for (const auto& camera : availableCameras_) {
        if (camera->connectionState() == TWLCameraConnectionState::NotConnected) continue;
        if (const auto service = camera->service())
            if (const auto address = service->ipv4Address())
                served.insert(TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(*address));
    }
    // With interfaces en0 and en1 and a service reached through en0, en1 alone is left for the
    // gateway phase.
    interfacesToSearch_.removeIf([&](const QString& name) { return served.contains(name); });
    handleCurrentSearchPhaseCompleted();
}

void TWLCameraDiscovery::searchManuallyAtGatewayAddress() {
    if (!allowsNetwork() || interfacesToSearch_.isEmpty()) return handleCurrentSearchPhaseCompleted();
    // The list order is the order of trying. Two interfaces give seven searches: one for Olympus,
    // then two each for Canon, Nikon and Fuji.
    QList<std::shared_ptr<TWLCameraDiscoveryManualSearching>> searches{std::make_shared<TWLOlympusSearching>()};
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    for (const QString& name : interfacesToSearch_)
        searches.append(std::make_shared<TWLCanonSearching>(name, [weak](const std::shared_ptr<TWLSSDPService>& raw) {
            auto self = weak.lock();
            return self ? self->serviceFromRawSSDPService(raw) : nullptr;
        }));
    for (const QString& name : interfacesToSearch_) searches.append(std::make_shared<TWLNikonSearching>(name));
    for (const QString& name : interfacesToSearch_) searches.append(std::make_shared<TWLFujiDirectSearching>(name));
    performManualSearches(searches, [weak](const TWLCameraDiscoveryServicePtr& service) {
        auto self = weak.lock();
        if (!self || self->currentPhase_ != TWLCameraDiscoveryPhase::CheckingGatewayIP) return;
        // A null service means that the searches found nothing; the phase still has to end.
        if (service) self->servicesDiscoveredThisSearch_.append(service);
        self->handleCurrentSearchPhaseCompleted();
    });
}

// Tries the searches one at a time. The completion of each carries the remaining list and starts
// the next, until one finds a service or the list is empty.
void TWLCameraDiscovery::performManualSearches(QList<std::shared_ptr<TWLCameraDiscoveryManualSearching>> searches,
                                               std::function<void(const TWLCameraDiscoveryServicePtr&)> then) {
    if (searches.isEmpty()) {
        currentManualSearch_.reset();
        return then(nullptr);
    }
    const auto search = searches.takeFirst();
    // Disruptive searches are passed over once a camera is listed or a service was found in this
    // cycle; the others still run.
    if (search->isDisruptive() && (!availableCameras_.isEmpty() || !servicesDiscoveredThisSearch_.isEmpty())) {
        // The cycle this chain belonged to is over, so it stops without calling then.
        if (currentPhase_ != TWLCameraDiscoveryPhase::CheckingGatewayIP) return;
        TWL_LOG_WARNING(QStringLiteral("Already have a camera, and this search is disruptive. Skipping…"));
        return performManualSearches(searches, then);
    }
    // Keeps the search alive while it runs, as the PTP/IP probe holds it only weakly, and lets
    // stopAndResetState cancel it.
    currentManualSearch_ = search;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    search->performSearchWithClientName(clientName_, [weak, searches, then](const TWLCameraDiscoveryServicePtr& service) {
        auto self = weak.lock();
        if (!self) return;
        // The first service found ends the chain, and the remaining searches are not tried.
        if (service) {
            self->currentManualSearch_.reset();
            return then(service);
        }
        if (self->currentPhase_ == TWLCameraDiscoveryPhase::CheckingGatewayIP) self->performManualSearches(searches, then);
    });
}

void TWLCameraDiscovery::searchForWiredCameras() {
    if (!allowsWired() || !wiredDeviceSource_) return handleCurrentSearchPhaseCompleted();
    QList<TWLCameraDiscoveryServicePtr> services;
    for (const TWLWiredDevice& device : wiredDeviceSource_()) {
        if (!device.isCamera || !device.isUSB || !device.makeService) continue;
        // Apple's mobile devices also appear as USB cameras and are told apart by name. The text
        // may stand anywhere and in any case, so "My IPHONE 2" is skipped.
        if (device.name.contains(QLatin1String("iPhone"), Qt::CaseInsensitive) ||
            device.name.contains(QLatin1String("iPad"), Qt::CaseInsensitive) ||
            device.name.contains(QLatin1String("iPod"), Qt::CaseInsensitive))
            continue;
        if (auto service = device.makeService(clientName_)) services.append(service);
    }
    if (services.isEmpty()) return handleCurrentSearchPhaseCompleted();
    // Shared so that each callback sees the answers of the others. Failures count as well, so a
    // device that does not resolve cannot hold up the phase.
    auto answers = std::make_shared<int>(0);
    const int total = int(services.size());
    const quint64 generation = searchGeneration_;
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    for (const auto& service : services) {
        service->resolveMetadata(
            [weak, generation, service, answers, total](const auto&, const std::optional<platform::Error>& error) {
                auto self = weak.lock();
                if (!self || self->searchGeneration_ != generation) return;
                if (error)
                    TWL_LOG_WARNING(QStringLiteral("Failed to resolve with error: %1").arg(error->localizedDescription()));
                else
                    self->servicesDiscoveredThisSearch_.append(service);
                if (++*answers == total) self->handleCurrentSearchPhaseCompleted();
            },
            platform::DispatchQueue::main());
    }
}

void TWLCameraDiscovery::commitFoundServicesAndNotify() {
    if (!searchingEnabled_) return handleCurrentSearchPhaseCompleted();
    // Works out the new list, the cameras to remove and those added. If A (connected) and B were
    // listed and the search finds only a service for C, the new list is C, A; B is removed and C
    // added.
    const auto old = availableCameras_;
    auto toRemove = old;
    QList<std::shared_ptr<TWLCamera>> next, added;
    auto services = servicesDiscoveredThisSearch_;
    // A service that manages its own visibility is treated as found, so its camera stays although
    // the search did not report it.
    for (const auto& camera : old) {
        auto own = std::dynamic_pointer_cast<TWLCameraDiscoveryServiceCameraCreation>(camera->service());
        if (own && own->managesOwnVisibility()) services.append(own);
    }
    const auto self = std::static_pointer_cast<TWLCameraDiscoveryServiceDelegate>(shared_from_this());
    for (const auto& service : services) {
        service->setDelegate(self);
        // For a service equal to that of a listed camera the existing object is kept, so holders
        // of it are not faced with a second object for the same camera.
        std::shared_ptr<TWLCamera> existing;
        for (const auto& camera : old)
            if (sameService(camera->service().get(), service.get())) {
                existing = camera;
                break;
            }
        if (existing) {
            if (!next.contains(existing)) next.append(existing);
            toRemove.removeAll(existing);
        } else if (auto camera = service->createCamera(); camera && !next.contains(camera)) {
            next.append(camera);
            added.append(camera);
        }
    }
    for (const QString& id : enabledPluginIdentifiers_) {
        const auto provider = pluginDiscoveryProviders_.value(id);
        if (!provider) continue;
        // Plug-ins supply cameras rather than services, so these are compared by pointer. One that
        // was listed before is kept without being reported again.
        for (const auto& camera : provider->visibleCameras()) {
            if (!toRemove.contains(camera) && !added.contains(camera) && !old.contains(camera)) added.append(camera);
            if (!next.contains(camera)) next.append(camera);
            toRemove.removeAll(camera);
        }
    }
    // A camera that is not in the NotConnected state stays listed even if this search missed it.
    for (const auto& camera : old) {
        if (camera->connectionState() == TWLCameraConnectionState::NotConnected) continue;
        toRemove.removeAll(camera);
        if (!next.contains(camera)) next.append(camera);
    }
    // Order counts: the same cameras in another order notify the observers but bring no delegate
    // calls.
    const bool changed = next != old;
    // Stored before the delegate is called, so a delegate that reads the list finds the new one.
    availableCameras_ = next;
    if (auto d = delegate_.lock()) {
        for (const auto& camera : toRemove) d->didLoseSightOfCamera(*this, camera);
        for (const auto& camera : added) d->didDiscoverCamera(*this, camera);
    }
    if (changed) notifyObservers();
    handleCurrentSearchPhaseCompleted();
}

void TWLCameraDiscovery::notifyObservers() {
    // Walks a copy, because an observer may add or remove observers while it is being called.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(availableCameras_);
}

void TWLCameraDiscovery::serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService& service) {
    // The list and the delegate belong to the main queue: hop there first.
    std::shared_ptr<TWLCameraDiscoveryService> held;
    // Holding the service until the block has run keeps its address from being reused by another
    // object, which the comparison there could mistake for it.
    for (const auto& camera : availableCameras_)
        if (camera->service().get() == &service) held = camera->service();
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    const TWLCameraDiscoveryService* identity = &service;
    platform::DispatchQueue::main()->async([weak, held, identity] {
        auto self = weak.lock();
        if (!self) return;
        // Looked up again because the list may have changed before the block ran.
        for (const auto& camera : self->availableCameras_)
            if (camera->service().get() == identity) return self->removeServiceOnMain(camera->service());
    });
}

void TWLCameraDiscovery::removeServiceOnMain(const std::shared_ptr<TWLCameraDiscoveryService>& service) {
    // The search that found it lets go of it too.
    servicesDiscoveredThisSearch_.removeIf([&](const auto& found) { return sameService(found.get(), service.get()); });
    std::shared_ptr<TWLCamera> first;
    for (const auto& camera : availableCameras_)
        if (sameService(camera->service().get(), service.get())) {
            first = camera;
            break;
        }
    // Equality finds the camera, but it is removed only if it holds this very service object, so a
    // camera with a merely equal one stays.
    if (!first || first->service() != service) return;
    availableCameras_.removeAll(first);
    if (auto d = delegate_.lock()) d->didLoseSightOfCamera(*this, first);
    std::weak_ptr<TWLCameraDiscovery> weak = weak_from_this();
    // Observers are told in a later turn of the main queue, after the delegate has returned, and
    // receive the list as it stands then.
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->notifyObservers();
    });
}

void TWLCameraDiscovery::cameraDiscoveryProviderDidLoseSightOf(TWLCoreCameraDiscoveryProvider&,
                                                               const std::shared_ptr<TWLCamera>& camera) {
    // Without a service there is nothing to match here. Such a camera leaves at a later commit,
    // once the plug-in no longer shows it and it is not connected.
    if (camera && camera->service()) serviceShouldBeForciblyRemoved(*camera->service());
}

}  // namespace TarnwellCore
