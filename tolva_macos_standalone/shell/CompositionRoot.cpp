/*
 * Joins the lower layers to the services above them by storing functions in hook tables, so a
 * caller needs to know the table but not the service behind it. The program enters at
 * startProgram(), which has compose() fill the hooks, lets the delegate launch, and then logs what
 * unfilledHooks() still finds empty. Filling comes first because the launch itself calls hooks.
 * Lambdas stored here look up the singleton, session or camera they use when they are called, so a
 * change of session or camera needs no new filling. The report reads the tables back from a list
 * of rows kept by hand.
 */
#include "shell/CompositionRoot.h"

#include "guestsession/VivrelProcessor.h"
#include "widgets/FabricGenerateImageInputGenerator.h"

#include "shell/AppDelegate.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "assets/DownloadManager.h"
#include "backend/AccountSessionManager.h"
#include "backend/AccountSessionSeams.h"
#include "backend/EmbeddedBackend.h"
#include "capture/AppleCamera.h"
#include "capture/CurrentCamera.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellManager.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "guest/ExitPasscodePrompt.h"
#include "guestsession/CaptureController.h"
#include "guestsession/EventCoordinator.h"
#include "guestsession/EventLaunchProblem.h"
#include "guestsession/EventQueries.h"
#include "operator/EventRehydrationViewController.h"
#include "imaging/FilterWarmUp.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guest/GuestFlowSeams.h"
#include "guest/GuestPreviewSeams.h"
#include "guest/GuestPrint.h"
#include "guest/GuestScreenHelpers.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/GuestSession.h"
#include "guest/GuestSessionProducer.h"
#include "guestsession/GalleryPrintCounts.h"
#include "guestsession/GuestSessionSeams.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/LayerFrameServices.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/PersonMatteProvider.h"
#include "model/FirebaseDataDidChange.h"
#include "operator/ChooserTableViewCell.h"
#include "operator/EventSettingsPages.h"
#include "operator/ToolButton.h"
#include "printing/GuestMediaProducer.h"
#include "printing/PrintDelegate.h"
#include "session/Current.h"
#include "session/CurrentEventSeams.h"
#include "support/UnfilledHook.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "video/FrameImageServices.h"
#include "video/SoundPlayer.h"
#include "widgets/ModalAlert.h"
#include "peripherals/TolvaDeviceManager.h"
#include "peripherals/TolvaMotionManager.h"
#include "support/FreedMemory.h"

#include <QGuiApplication>

namespace tolva {

namespace {

// Orientation changes turn the built-in camera and its live view.
class OrientationFollower : public VideoFrameworkDeviceListenerDelegate {
public:
    // The callback brings no orientation with it, so the listener is asked for the present one.
    // The answer is a pair, of which only the first member is used. Without a current camera the
    // change is logged and nothing is turned.
    void orientationDidChange() override {
        const auto orientation = CurrentCamera::deviceListener()->orientationWithoutFaceUpDown().first;
        WLog(QStringLiteral("orientationDidChange: ") + rawValue(orientation));
        if (const std::shared_ptr<AppleCamera> camera = Current::camera())
            camera->setOrientation(orientation, CameraLiveViewHelper::shared().videoPreviewView());
    }
};

// A hook that names an interface sound by its case name.
std::function<void(const QString&)> soundHook(void (SoundPlayer::*operation)(SoundPlayer::Sound)) {
    // The member pointer is captured by value and the player is looked up at each call, so making
    // the hook does not yet touch SoundPlayer. Playing and stopping share this code and differ
    // only in the operation passed in.
    return [operation](const QString& name) {
        // The name has to match a raw value of SoundPlayer::Sound exactly as fromRawValue reads
        // it. Any other name gives no value and ends in a log line instead of a sound.
        const auto sound = platform::fromRawValue<SoundPlayer::Sound>(name);
        if (!sound) {
            WLog(QStringLiteral("CompositionRoot: no interface sound ") + name);
            return;
        }
        (SoundPlayer::shared().*operation)(*sound);
    };
}

// The service hooks between the shell's services and their callers.
void wireServices() {
    ServiceSeams& services = ServiceSeams::shared();
    services.soundPlay = soundHook(&SoundPlayer::playSound);
    services.soundStop = soundHook(&SoundPlayer::stopSound);
    // The follower lives in the closure, so it exists as long as the hook does, whether or not the
    // listener holds a share of its own. It becomes the listener's delegate only when the hook is
    // called, which AppDelegate does during the launch.
    services.deviceListenerStart = [follower = std::make_shared<OrientationFollower>()] {
        CurrentCamera::deviceListener()->delegate = follower;
    };
    services.startLiveView = [] { EventCoordinator::startLiveView(false); };

    CurrentEventSeams& current = CurrentEventSeams::shared();
    current.removeUploadToken = [](const QString& galleryId) {
        UploadTokenStatusChecker::shared().removeCachedUploadToken(galleryId);
    };
    current.rootAppRole = []() -> std::optional<AppRole> {
        // The root screen is created near the end of the launch, after the services are started,
        // so a caller has to expect that there is none. The answer is then nullopt rather than
        // some default role.
        const RootViewController* root = RootViewController::shared();
        if (!root) return std::nullopt;
        return root->appRole;
    };

    // Photos are processed in order with the camera's own work.
    setCameraControlQueue(Current::cameraControlQueue());
    // The running guest session's template decides the paper.
    PrintDelegate::shared().guestSessionTemplate = []() -> std::optional<Template> {
        // Read afresh at each call, so the paper follows whichever session is running at that
        // moment. Without a session there is no template, and the caller gets nullopt.
        const std::shared_ptr<GuestSession> session = Current::guestSession();
        if (!session) return std::nullopt;
        return GuestSessionProducer(session).producerTemplate();
    };
    // Some hooks sit behind a static function that returns a reference to the stored function.
    // Assigning to the call's result fills such a hook; it does not run it.
    PhoneNumberInputView::inputClickSound() = [] { SoundPlayer::shared().playInputClick(); };
    // The aspect-fit alert makes the live view lay itself out again.
    ModalAlert::liveviewSizeSeam() = [](QSize size) {
        if (const auto live = CameraLiveViewHelper::shared().liveViewDelegate()) live->liveviewSize(QSizeF(size));
    };
    // The delegate is looked up when data changes, not when the handler is set, so it may be
    // installed or replaced later without setting the handler again. While there is none, the
    // change passes unreported.
    setFirebaseDataDidChangeHandler([] {
        if (const auto delegate = ActionDelegate::shared()) delegate->firebaseDataDidChange();
    });
}

// The Bluetooth device manager: scanning, kiosk states from the shell, the
// account and the guest engine, and the connected-light count of the tools.
void wireBluetooth() {
    ServiceSeams& services = ServiceSeams::shared();
    // Each of the functions below asks for TolvaDeviceManager::shared() only when it runs. Filling
    // the hooks therefore does not start the device manager; the first call that needs it does.
    services.bluetoothStartScanning = [] { TolvaDeviceManager::shared().startScanning(); };
    services.bluetoothLogDiscoveries = [] { TolvaDeviceManager::shared().logDiscoveries = true; };
    services.bluetoothSetAppStart = [] { TolvaDeviceManager::shared().setAppState(TolvaState::appStart, false); };
    AccountSessionSeams& account = AccountSessionSeams::shared();
    // Only the account's device profile id is handed on, so the device manager does not depend on
    // the account record itself.
    account.startDeviceManager = [](const UserAccount& user) {
        TolvaDeviceManager::shared().startWithAccount(user.tolvaDeviceProfileId);
    };
    account.deviceManagerServerResponseReceived = [] {
        TolvaDeviceManager::shared().setAppState(TolvaState::serverResponseReceived, false);
    };
    GuestSessionSeams::shared().reapplyBluetoothState = [] { TolvaDeviceManager::shared().popAppState(); };
    GuestSessionSeams::shared().recordPrintCount = [](const QString& assetId, qint64 prints) { printCountsByAssetId().set(assetId, prints); };
    ToolButton::connectedLightCount = [] {
        return int(TolvaDeviceManager::shared().wantedCharacteristicsOfConnectedPeripherals().size());
    };
    // The cast gives null when there is no application object yet, or when it is a
    // QCoreApplication without a user interface. Foreground and background changes are then not
    // followed, while the hooks above are filled all the same.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        static QMetaObject::Connection active;
        // This function can run more than once in a process, for instance when a test composes
        // again. The static connection lets the new run drop the old one; otherwise each change of
        // state would be handled once per run. On the first run the connection is empty and
        // disconnecting it does nothing.
        QObject::disconnect(active);
        active = QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState state) {
            static std::optional<bool> wasActive;
            const bool isActive = state == Qt::ApplicationActive;
            // Qt has several states that are not active, and only the change between active and
            // not active counts. Going from active to inactive to hidden gives false twice, so the
            // second step returns here and appBackgrounded is set once. wasActive starts without a
            // value, which equals neither true nor false, so the first signal gets through.
            if (wasActive == isActive) return;
            wasActive = isActive;
            TolvaDeviceManager::shared().setAppState(isActive ? TolvaState::appForegrounded : TolvaState::appBackgrounded, false);
        });
    }
}

// Motion recordings are named after this installation's device record.
void wireMotion() {
    // Unlike the Bluetooth hooks, this one is a member of the manager itself, so filling it
    // reaches TolvaMotionManager::shared() at once. The device record is still read at each call:
    // before there is one the answer is nullopt, and afterwards its current id.
    TolvaMotionManager::shared().deviceId = []() -> std::optional<QString> {
        const auto& device = AccountSessionManager::shared().device();
        return device ? std::optional<QString>(device->id) : std::nullopt;
    };
}

// One row of the report. unfilled is worked out when the row is made and does not follow the hook
// afterwards, so the rows have to be built anew for each report.
struct Entry {
    QString name;
    bool unfilled;
};

// Takes the hook by reference and only inspects it; the hook is never called here. Being a
// template, it accepts hooks of any signature that isUnfilled() can take.
template <class Hook>
Entry entry(const char* table, const char* name, const Hook& hook) {
    return {QLatin1String(table) + QLatin1Char('.') + QLatin1String(name), isUnfilled(hook)};
}

// The member's name is used twice, once as text and once to read the member, so the reported name
// cannot drift from the field. HOOK("ServiceSeams", s, soundPlay) reads s.soundPlay and is
// reported as "ServiceSeams.soundPlay".
#define HOOK(table, object, name) entry(table, #name, object.name)

}  // namespace

// Has to run before anything calls a hook. An assignment replaces what the hook held, so if two
// steps filled the same one, the later would win. A new hook filled here also needs its row in
// unfilledHooks(), because the report knows only the rows listed there.
void CompositionRoot::compose() {
    // Hooks that the services offer to fill themselves.
    EmbeddedBackend::installAccountSession();
    ActionDelegate::install();
    DownloadManager::installSeams();
    // The guest flow's pre-launch card and session preview.
    EventRehydrationViewController::installSeams();
    // The current event's albums.
    CurrentEventSeams::shared().createLocalAlbum = [](const Event& event) { createLocalAlbum(event); };
    // The dashboard's event list shows what is not downloaded yet.
    ServiceSeams::shared().assetTypesNotDownloaded = [](const QString& eventId) {
        QStringList kinds;
        // An id that is not in the event cache leaves the list empty, which is also the answer for
        // an event with nothing left to download. The callers cannot tell the two apart. Otherwise
        // there is one raw value for each missing kind.
        if (const auto event = Event::cache().find(eventId); event != Event::cache().end())
            for (EventAssetType kind : assetTypesNotDownloaded(event.value())) kinds << rawValue(kind);
        return kinds;
    };
    installEngineHooks();
    installEventSettingsPages();
    GuestExperiencePrintCopiesCardViewController::install();
    // Preview mode's notice on how to get back to the dashboard.
    GuestExperienceHomeViewController::showHowToGetBackAlert() = [](platform::ui::ViewController* screen) {
        return showHowToGetBackAlert(screen);
    };
    ExitPasscodePrompt::installSeam();
    // Re-encoded movies get their looks, scenes and templates.
    LayerFrameServices::installIfNone();
    wireServices();
    wireBluetooth();
    wireMotion();
    // AI portraits: the session's server-process case and its skipped send.
    VivrelProcessor::installSeams();
    // Rows and cells of documents without a preview ask the backend for one.
    ChooserTableViewCell::generatePreview = [](const std::variant<Template, AttractScreen, StickerSet>& record) {
        // The generic lambda is compiled once for each type the variant can hold, and each picks
        // its own generatePreview(). A type added to the variant must therefore be one that
        // generatePreview() accepts, or this line stops compiling.
        std::visit([](const auto& document) { FabricGenerateImageInputGenerator::generatePreview(document); }, record);
    };
    TemplatesCollectionViewDelegate::generatePreview() = [](const Template& t) { FabricGenerateImageInputGenerator::generatePreview(t); };
}

// Reads the tables as they are at the moment of the call, so the answer can differ before and
// after compose() or the launch. A hook without a row below is not reported, whatever its state.
QStringList CompositionRoot::unfilledHooks() {
    const ServiceSeams& s = ServiceSeams::shared();
    const AccountSessionSeams& a = AccountSessionSeams::shared();
    const CurrentEventSeams& c = CurrentEventSeams::shared();
    const GuestSessionSeams& g = GuestSessionSeams::shared();
    const GuestFlowSeams& f = GuestFlowSeams::shared();
    const GuestPreviewSeams& p = GuestPreviewSeams::shared();
    // The rows come in three forms. HOOK serves members of a table, entry() serves hooks kept
    // elsewhere under a name of their own, and plain braces serve those that need a test of their
    // own. Face retouch needs both of its functions: with detectFaces set and retouch empty it
    // still counts as unfilled. The camera control queue counts as filled only when it is the very
    // queue that Current gives, since merely having some queue would not keep photos in order with
    // the camera's work.
    const std::vector<Entry> entries{
        HOOK("ServiceSeams", s, accountSessionStart),
        HOOK("ServiceSeams", s, fetchUserResponseTime),
        HOOK("ServiceSeams", s, actionDelegateInstall),
        HOOK("ServiceSeams", s, filterVendorWarmUp),
        HOOK("ServiceSeams", s, soundPlay),
        HOOK("ServiceSeams", s, soundStop),
        HOOK("ServiceSeams", s, deviceListenerStart),
        HOOK("ServiceSeams", s, setEvent),
        HOOK("ServiceSeams", s, bluetoothStartScanning),
        HOOK("ServiceSeams", s, bluetoothLogDiscoveries),
        HOOK("ServiceSeams", s, dslrStartSearchingIfAlreadyAuthorized),
        HOOK("ServiceSeams", s, dslrRestartSearching),
        HOOK("ServiceSeams", s, downloadProgress),
        HOOK("ServiceSeams", s, eventsToDownload),
        HOOK("ServiceSeams", s, assetTypesNotDownloaded),
        HOOK("ServiceSeams", s, setEventsShouldDownload),
        HOOK("ServiceSeams", s, bluetoothSetAppStart),
        HOOK("ServiceSeams", s, startLiveView),
        HOOK("ServiceSeams", s, makeDashboardToolButtons),
        HOOK("ServiceSeams", s, makeEventSettingsPages),
        HOOK("ServiceSeams", s, promptExitPasscode),
        HOOK("AccountSessionSeams", a, addGlobalListeners),
        HOOK("AccountSessionSeams", a, listenersDidSignOut),
        HOOK("AccountSessionSeams", a, downloadManagerStart),
        HOOK("AccountSessionSeams", a, setBrismereToken),
        HOOK("AccountSessionSeams", a, brismereSignIn),
        HOOK("AccountSessionSeams", a, clearUploadTokenCache),
        HOOK("AccountSessionSeams", a, startDeviceManager),
        HOOK("AccountSessionSeams", a, deviceManagerServerResponseReceived),
        HOOK("AccountSessionSeams", a, clearRecordCaches),
        HOOK("AccountSessionSeams", a, fetchUserCompleted),
        HOOK("CurrentEventSeams", c, removeUploadToken),
        HOOK("CurrentEventSeams", c, setEventShouldDownload),
        HOOK("CurrentEventSeams", c, createLocalAlbum),
        HOOK("CurrentEventSeams", c, rootAppRole),
        HOOK("CurrentEventSeams", c, tarnwellHasCamera),
        HOOK("CurrentEventSeams", c, tarnwellEndLiveViewStream),
        HOOK("CurrentEventSeams", c, tarnwellPrepForCaptureType),
        HOOK("CurrentEventSeams", c, tarnwellStartLiveView),
        HOOK("CurrentEventSeams", c, tarnwellCurrentLiveviewIsHighFrameRate),
        HOOK("GuestSessionSeams", g, makeMontage),
        HOOK("GuestSessionSeams", g, vivrelAllMediaIsFinal),
        HOOK("GuestSessionSeams", g, reapplyBluetoothState),
        HOOK("GuestSessionSeams", g, recordPrintCount),
        HOOK("GuestFlowSeams", f, makeEventRehydrationScreen),
        HOOK("GuestFlowSeams", f, presentRehydrationIfNeeded),
        HOOK("GuestFlowSeams", f, loadSessionPreview),
        HOOK("GuestPreviewSeams", p, prepForCaptureType),
        entry("GuestSessionActions", "uploadMaker", GuestSessionActions::uploadMaker()),
        entry("GuestSessionActions", "sendMaker", GuestSessionActions::sendMaker()),
        entry("GuestSessionActions", "addPhotoMedia", GuestSessionActions::addPhotoMedia()),
        entry("GuestSessionActions", "updatePhotoMedia", GuestSessionActions::updatePhotoMedia()),
        entry("GuestSessionActions", "deviceIdCount", GuestSessionActions::deviceIdCount()),
        entry("GuestSessionActions", "vivrelServerProcessInitiated", GuestSessionActions::vivrelServerProcessInitiated()),
        {QStringLiteral("ImagingSeams.personMatteProvider"), !personMatteProvider()},
        {QStringLiteral("ImagingSeams.faceRetouch"), !FaceRetouchSeam::detectFaces() || !FaceRetouchSeam::retouch()},
        {QStringLiteral("ImagingSeams.localAsset"), !LocalAssetSeam::hasLookup()},
        {QStringLiteral("ImagingSeams.cameraControlQueue"), cameraControlQueue() != Current::cameraControlQueue()},
        {QStringLiteral("FrameImageServices.shared"), !FrameImageServices::shared()},
        entry("GuestPrint", "makePrintCopiesCard", GuestPrint::makePrintCopiesCard),
        entry("GuestExperienceHomeViewController", "showHowToGetBackAlert", GuestExperienceHomeViewController::showHowToGetBackAlert()),
        entry("PrintDelegate", "guestSessionTemplate", PrintDelegate::shared().guestSessionTemplate),
        entry("PhoneNumberInputView", "inputClickSound", PhoneNumberInputView::inputClickSound()),
        entry("ModalAlert", "liveviewSizeSeam", ModalAlert::liveviewSizeSeam()),
        entry("ToolButton", "connectedLightCount", ToolButton::connectedLightCount),
        entry("TolvaMotionManager", "deviceId", TolvaMotionManager::shared().deviceId),
        entry("ChooserTableViewCell", "generatePreview", ChooserTableViewCell::generatePreview),
        entry("TemplatesCollectionViewDelegate", "generatePreview", TemplatesCollectionViewDelegate::generatePreview()),
        {QStringLiteral("FirebaseDataDidChange.handler"), !hasFirebaseDataDidChangeHandler()},
    };
    QStringList out;
    // Keeps the order of the rows, so two reports can be compared line by line. With every row
    // filled the result is an empty list.
    for (const Entry& e : entries)
        if (e.unfilled) out << e.name;
    return out;
}

// Separate from the rest of compose() so that it can be called alone. It does not rely on the
// other steps there having run.
void CompositionRoot::installEngineHooks() {
    ServiceSeams& services = ServiceSeams::shared();
    // Stored here and run later, when AppDelegate calls filterVendorWarmUp during the launch;
    // composing alone warms nothing up.
    services.filterVendorWarmUp = warmUpFilterServices;
    services.setEvent = [](const std::optional<QString>& id) { EventCoordinator::setEvent(id); };
    CurrentEventSeams& current = CurrentEventSeams::shared();
    current.tarnwellHasCamera = [] { return TarnwellManager::shared().tarnwellCamera().has_value(); };
    current.tarnwellCurrentLiveviewIsHighFrameRate = [] { return TarnwellManager::shared().currentLiveviewIsHighFrameRate(); };
    // The callback is taken by value and moved on, so the manager receives it whole and this hook
    // keeps no copy.
    current.tarnwellPrepForCaptureType = [](EventSettings::CaptureType type, std::function<void(bool)> result) {
        TarnwellManager::shared().prepForCaptureType(type, std::move(result));
    };
    current.tarnwellStartLiveView = [](std::optional<bool> high) { TarnwellManager::shared().startLiveView(high); };
    current.tarnwellEndLiveViewStream = [] { TarnwellManager::shared().endLiveViewStream(); };
    GuestPreviewSeams::shared().prepForCaptureType = [](const QString& raw) {
        // The preview's hook carries the capture type as its raw string, unlike the typed hook
        // above, and has no callback for a result. A string that matches no capture type is
        // dropped without a log line.
        if (const auto type = platform::fromRawValue<EventSettings::CaptureType>(raw)) TarnwellManager::shared().prepForCaptureType(*type);
    };
    // Unlike the hooks around it, this takes effect at once: the manager is reached during
    // composing and is given the capture controller's hooks before any search can be started
    // through the two entries below.
    TarnwellManager::shared().setGuestSessions(CaptureController::dedicatedCameraHooks());
    // The dedicated camera's search: started by the routing and the
    // dashboard, restarted with the Wi-Fi setting it reads.
    services.dslrStartSearchingIfAlreadyAuthorized = [] { TarnwellManager::shared().startSearchingIfAlreadyAuthorized(); };
    services.dslrRestartSearching = [] {
        // The running search is stopped before the new one begins, so the two do not overlap. The
        // restart uses startSearching(), not the startSearchingIfAlreadyAuthorized() of the hook
        // above.
        TarnwellManager::shared().discovery()->stopSearching();
        TarnwellManager::shared().startSearching();
    };
}

bool CompositionRoot::startProgram(AppDelegate& delegate) {
    // Also where the program runs inside another process (the tests).
    limitHeapArenas();
    // Must stay ahead of the launch: didFinishLaunching() calls actionDelegateInstall,
    // filterVendorWarmUp, deviceListenerStart and accountSessionStart from the table, and what
    // they do depends on what was filled here.
    compose();
    // Recordings an earlier run left behind are never uploaded.
    TolvaMotionManager::sweepMotionFolder();
    // The answer is kept rather than returned at once, so that both checks below are logged for a
    // failed launch as well.
    const bool launched = delegate.didFinishLaunching();
    // Taken after the launch, so a hook that was filled while launching is not listed. The line is
    // written even when nothing is unfilled, and then ends after the colon.
    WLog(QStringLiteral("CompositionRoot: unfilled hooks: ") + unfilledHooks().join(QStringLiteral(", ")));
    // In contrast to the line above, this one appears only when there is something to tell.
    if (const QStringList missing = unresolvedAssetImageNames(assetImageNamesInUse()); !missing.isEmpty())
        WLog(QStringLiteral("CompositionRoot: image names that do not resolve: ") + missing.join(QStringLiteral(", ")));
    return launched;
}

}  // namespace tolva
