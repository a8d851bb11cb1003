/*
 * Takes a discovered camera from pairing to a configured connection through a chain of
 * asynchronous steps. connectCamera hands the wrapper to the manager, setInitialCategories asks
 * for stills with file access, and chooseImagePath picks one of three ways to get images, which
 * meet again in finishConnection. From there applyStoredSettings and checkVideoFormats lead to
 * complete, by way of backToShooting if the camera was switched to video. The camera travels along
 * in the lambdas, while the wrapper stays with the manager, so several steps look it up again and
 * stop if it now belongs to another camera.
 */
#include "dslr/TarnwellDiscoveryDelegate.h"

#include "dslr/TarnwellCameraObserver.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellDelays.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Core/TWLVideoFormatProperty.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/LocalizedStrings.h"
#include "support/CaptureDescriptions.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"
#include "video/SoundPlayer.h"

namespace tolva {

using namespace TarnwellCore;
using CC = TWLCameraAvailableCommandCategory;

namespace {

QString orNA(const QString& s) { return s.isEmpty() ? QStringLiteral("n/a") : s; }
QString manufacturerOf(const TWLCamera& c) { return c.deviceInfo() ? orNA(c.deviceInfo()->manufacturer()) : QStringLiteral("n/a"); }
QString modelOf(const TWLCamera& c) { return c.deviceInfo() ? orNA(c.deviceInfo()->model()) : QStringLiteral("n/a"); }
QString errorText(const std::optional<platform::Error>& e) { return e ? e->localizedDescription() : QStringLiteral("nil"); }

using Delegate = TarnwellManagerDiscoveryDelegate;

// The delegate's next step, on main after the settle delay.
template <class Step>
void afterSettle(Delegate* delegate, Step step) {
    // The delay is read when the step is queued, so a timing changed during the pause counts only
    // from the next step on.
    asyncAfterIfAlive(platform::DispatchQueue::main(), TarnwellDelays::shared().settleDelay(), delegate, std::move(step));
}

// No thread is promised for the completion: setInitialCategories hops to main itself, and
// backToShooting leaves that to complete().
void setCategories(const std::shared_ptr<TWLCamera>& camera, CC categories, TarnwellManager::CommandCompletion done) {
    TarnwellManager::shared().setCommandCategories(camera, categories, std::move(done));
}

}  // namespace

QString commandCategoriesText(uint64_t c) {
    // The value is the index: 1 is stills, 2 is file access and 4 is video, so 5 picks
    // "video+stillsShooting". The order of the texts has to follow these bits.
    static const char* texts[] = {"none",  "stillsShooting",       "filesystemAccess",       "stillsShooting+filesystemAccess",
                                  "video", "video+stillsShooting", "video+filesystemAccess", "video+stillsShooting+filesystemAccess"};
    // Eight texts cover 0 to 7. A value with a higher bit would read past the table, so it is
    // printed as a number.
    if (c < 8) return QString::fromLatin1(texts[c]);
    return QStringLiteral("unknown: %1").arg(c);
}

void TarnwellManagerDiscoveryDelegate::didDiscoverCamera(TWLCameraDiscovery& discovery, const std::shared_ptr<TWLCamera>& camera) {
    // connectCamera keeps the discovery by weak_ptr, so a shared_ptr must already own the
    // discovery when this is called.
    connectCamera(std::static_pointer_cast<TWLCameraDiscovery>(discovery.shared_from_this()), camera);
}

void TarnwellManagerDiscoveryDelegate::didLoseSightOfCamera(TWLCameraDiscovery&, const std::shared_ptr<TWLCamera>& camera) {
    // Losing sight is only logged. The manager's camera and a connection under way are left as
    // they are.
    WLog(QStringLiteral("Tarnwell Discovery: didLoseSightOf ") + (camera ? camera->friendlyDisplayName() : QStringLiteral("nil")));
}

bool TarnwellManagerDiscoveryDelegate::isCurrent(const std::shared_ptr<TWLCamera>& camera) {
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    // Cameras are compared by pointer, so a second object for the same device does not count as
    // the current one.
    return wrapper && wrapper->camera == camera && camera->connected();
}

void TarnwellManagerDiscoveryDelegate::connectCamera(const std::shared_ptr<TWLCameraDiscovery>& discovery,
                                                     const std::shared_ptr<TWLCamera>& camera) {
    if (!camera) return;
    // Kept for chooseImagePath, which may stop the search. It is set before the check below, so a
    // camera that is then ignored still updates it.
    discovery_ = discovery;
    WLog(QStringLiteral("Tarnwell Discovery: didDiscover camera ") + manufacturerOf(*camera) + QStringLiteral(" - ") + modelOf(*camera));
    const auto current = TarnwellManager::shared().tarnwellCamera();
    // Only a different camera that is still connected blocks the new one. The same camera found
    // again, or a wrapper left from a dropped connection, lets the connection go ahead.
    if (current && current->camera && current->camera != camera && current->camera->connected()) {
        WLog(QStringLiteral("Tarnwell Discovery: ignoring ") + modelOf(*camera) + QStringLiteral(", another camera is connected"));
        return;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // The three callbacks are the pairing request, the end of the pairing prompt and the result.
    // The first two only post notifications, so the prompts themselves belong to whoever observes
    // these.
    camera->connectWithAuthenticationRequestCallback(
        [&center](const std::shared_ptr<TWLCameraAuthenticationContext>& context) {
            const QVariantMap info{{QStringLiteral("authContext"), QVariant::fromValue(context)}};
            // A null context is mapped to -1 and ends in the default branch, where it is logged
            // and no prompt is posted. Types 1 and 2 send the context along as "authContext"; type
            // 0 is posted without it.
            switch (context ? int(context->type()) : -1) {
            case 0: center.post(pairingShowInteractNotification); break;
            case 1: center.post(pairingShowUserPasswordNotification, nullptr, info); break;
            case 2: center.post(pairingShowNumericPasscodeNotification, nullptr, info); break;
            default:
                WLog(QStringLiteral("Tarnwell Discovery: unknown authContext.type of %1").arg(context ? int(context->type()) : -1));
            }
        },
        [&center] { center.post(pairingRemoveNotification); },
        [weak = weak_from_this(), camera](const std::optional<platform::Error>& error, const auto&) {
            // A failed connection ends the chain before the manager gets a wrapper, so there is
            // nothing to take back.
            if (error) {
                WLog(QStringLiteral("Tarnwell Discovery didDiscover: ERROR connecting to camera: ") + error->localizedDescription());
                QVariantMap info;
                // Only these two error codes add an "errorMessage". For the others the info map
                // stays empty, and observers have to cope with the missing key.
                if (error->code == rawValue(TWLErrorCode::CameraNeedsSoftwareUpdate))
                    info.insert(QStringLiteral("errorMessage"),
                                localizedString(QStringLiteral("Please update your camera firmware. If your camera is running an "
                                                               "app, please update the firmware first, then also update the app.")));
                else if (error->code == rawValue(TWLErrorCode::PairedWithAnotherDevice))
                    info.insert(QStringLiteral("errorMessage"),
                                localizedString(QStringLiteral("Your camera is already paired with another app. Please clear the "
                                                               "current pairing before connecting it to Tolva.Events.")));
                platform::NotificationCenter::defaultCenter().post(failedToConnectNotification, nullptr, info);
                return;
            }
            // The wrapper is built and handed over on main, whatever thread the connect callback
            // runs on.
            asyncIfAlive(platform::DispatchQueue::main(), weak, [camera](Delegate& self) {
                TarnwellCamera wrapper;
                wrapper.camera = camera;
                // This text is also the key under which applyStoredSettings looks up stored
                // settings, so cameras that report no model share the key "unknown".
                wrapper.model = camera->deviceInfo() && !camera->deviceInfo()->model().isEmpty() ? camera->deviceInfo()->model()
                                                                                                  : QStringLiteral("unknown");
                wrapper.facts.connected = true;
                wrapper.facts.friendlyDisplayName = camera->friendlyDisplayName();
                wrapper.observer = std::make_shared<TarnwellCameraObserver>(camera);
                // This has to come before the queued steps: chooseImagePath and those after it
                // compare their camera with the manager's and stop if they find none.
                TarnwellManager::shared().setTarnwellCamera(wrapper);
                WLog(QStringLiteral("Tarnwell Discovery: TarnwellCamera initial connection, slight delay..."));
                afterSettle(&self, [camera](Delegate& d) { d.setInitialCategories(camera); });
            });
        });
}

void TarnwellManagerDiscoveryDelegate::setInitialCategories(const std::shared_ptr<TWLCamera>& camera) {
    WLog(QStringLiteral("Tarnwell Discovery: initial setCurrentCommandCategories to filesystemAccess + stillsShooting, which can "
                        "fail for some cameras"));
    platform::assertOnMain();
    // Both categories are asked for at once, which would let stills and the card be used together.
    // A refusal does not end the connection: the error is passed on and chooseImagePath goes by
    // what the camera reports.
    setCategories(camera, CC::StillsShooting | CC::FilesystemAccess,
                  [weak = weak_from_this(), camera](const std::optional<platform::Error>& error) {
                      asyncIfAlive(platform::DispatchQueue::main(), weak,
                                   [camera, error](Delegate& self) { self.chooseImagePath(camera, error); });
                  });
}

void TarnwellManagerDiscoveryDelegate::chooseImagePath(const std::shared_ptr<TWLCamera>& camera,
                                                       const std::optional<platform::Error>& error) {
    // The error is only logged. The checks below ask the camera for its actual state, so a camera
    // that refused the pair but is shooting stills goes on.
    if (error)
        WLog(QStringLiteral("Tarnwell Discovery: ERROR setting command category to shooting+filesystem: ") + errorText(error));
    // Without stills there is nothing to connect for, so the camera is disconnected before any
    // observer is set up.
    if (!camera->supportsCommandCategories(CC::StillsShooting)) {
        WLog(QStringLiteral("Tarnwell Discovery didDiscover: ERROR does not support .remoteShooting, ignoring camera"));
        camera->disconnect(nullptr, nullptr);
        return;
    }
    // One bit per question: cameras differ on whether a wider question
    // needs every bit or any.
    if (!camera->currentCommandCategoriesContainsCategory(CC::StillsShooting) &&
        !camera->currentCommandCategoriesContainsCategory(CC::VideoRecording)) {
        // Reached only when the camera is in neither mode. One that is in video recording is kept,
        // although stills were asked for.
        WLog(QStringLiteral("Tarnwell Discovery didDiscover: ERROR is not currently *in* .remoteShooting/videoRecording, ignoring camera"));
        camera->disconnect(nullptr, nullptr);
        return;
    }
    const auto device = Current::deviceSettings();
    // The search stops only if the setting is present and true. Without device settings, or with
    // the value unset, it goes on. The discovery may be gone by now, hence the lock().
    if (device && device->searchWifiForCameras.value_or(false)) {
        WLog(QStringLiteral("Tarnwell Discovery didDiscover: calling stopSearching()"));
        if (const auto d = discovery_.lock()) d->stopSearching();
    }
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    // The manager may have moved on to another camera during the mode change. This step then ends
    // without a disconnect.
    if (!wrapper || wrapper->camera != camera) return;
    // First choice: the camera offers file access, is in it now and lists at least one storage.
    // Missing device settings count as not ignoring the file system. A camera that supports file
    // access but refused it next to stills fails the third test and comes to the choice below.
    const bool storageBased = (!device || !device->tarnwellIgnoreFilesystem) &&
                              camera->supportsCommandCategories(CC::FilesystemAccess) &&
                              camera->currentCommandCategoriesContainsCategory(CC::FilesystemAccess) &&
                              !camera->storageDevices().isEmpty();
    if (storageBased) {
        WLog(QStringLiteral("Tarnwell Discovery didDiscover: using storage-based connection"));
        observeRootDirectory(*wrapper, camera, camera->storageDevices());
        return;
    }
    // Second choice, for cameras that have to leave stills shooting to reach their card.
    // tarnwellIgnoreFilesystem rules out this path as well as the first, so with it set the camera
    // ends up with camera-initiated transfers.
    if ((!device || !device->tarnwellIgnoreFilesystem) && TarnwellManager::browsesCardAfterStills(*camera)) {
        WLog(QStringLiteral("Tarnwell Discovery didDiscover: using storage-based connection, fetching each still from the card"));
        browseRootDirectory(camera);
        return;
    }
    useCameraInitiatedTransfers(*wrapper, camera);
}

void TarnwellManagerDiscoveryDelegate::useCameraInitiatedTransfers(const TarnwellCamera& wrapper, const std::shared_ptr<TWLCamera>& camera) {
    WLog(QStringLiteral("Tarnwell Discovery didDiscover: using camera-initiated transfers"));
    // There are no folders to load on this path, so finishConnection can follow at once. It
    // asserts main, and both callers arrive there through asyncIfAlive.
    wrapper.observer->observeConnectionState();
    wrapper.observer->observeProperties();
    wrapper.observer->observeTransfers();
    finishConnection(camera);
}

void TarnwellManagerDiscoveryDelegate::browseRootDirectory(const std::shared_ptr<TWLCamera>& camera) {
    auto& manager = TarnwellManager::shared();
    // Back in stills shooting, the connection goes on by the path chosen.
    auto backToStills = [weak = weak_from_this(), camera](std::function<void(Delegate&)> then) {
        TarnwellManager::shared().setCommandCategories(
            camera, CC::StillsShooting, [weak, camera, then](const std::optional<platform::Error>& error) {
                // A failed return to stills is only logged and the continuation still runs, so the
                // connection does not hang halfway.
                if (error) WLog(QStringLiteral("Tarnwell Discovery: ERROR setting command category back to shooting: ") + errorText(error));
                asyncIfAlive(platform::DispatchQueue::main(), weak, [then](Delegate& self) { then(self); });
            });
    };
    // The path runs in fixed order: file access, storages, folders, back to stills,
    // finishConnection. The storages are read only after the mode change has answered, because the
    // list depends on file access.
    manager.setCommandCategories(camera, CC::FilesystemAccess, [weak = weak_from_this(), camera, backToStills](
                                                                   const std::optional<platform::Error>& error) {
        asyncIfAlive(platform::DispatchQueue::main(), weak, [camera, error, backToStills](Delegate& self) {
            const auto wrapper = TarnwellManager::shared().tarnwellCamera();
            // Another camera may have taken over during the mode change, and then neither branch
            // below applies.
            if (!wrapper || wrapper->camera != camera) return;
            const auto storages = camera->storageDevices();
            // An error and an empty storage list are treated alike: the camera goes back to stills
            // and carries on with camera-initiated transfers.
            if (error || storages.isEmpty()) {
                WLog(QStringLiteral("Tarnwell Discovery didDiscover: ERROR browsing the card: ") +
                     (error ? errorText(error) : QStringLiteral("no storage")));
                backToStills([camera](Delegate& d) {
                    // Looked up again, because the manager's camera may have changed while the
                    // mode was switched back.
                    if (const auto w = TarnwellManager::shared().tarnwellCamera(); w && w->camera == camera)
                        d.useCameraInitiatedTransfers(*w, camera);
                });
                return;
            }
            // The flag goes into the manager's wrapper, not the local one. The call below takes
            // only the observer from its wrapper argument, so the local one need not be fetched
            // again.
            TarnwellManager::shared().updateTarnwellCamera(camera.get(), [](TarnwellCamera& w) { w.browsesCardAfterStills = true; });
            // The callback takes the place of the direct finishConnection, so that the camera is
            // announced only after the return to stills has answered.
            self.observeRootDirectory(*wrapper, camera, storages, [camera, backToStills] {
                backToStills([camera](Delegate& d) { d.finishConnection(camera); });
            });
        });
    });
}

void TarnwellManagerDiscoveryDelegate::observeRootDirectory(const TarnwellCamera& wrapper, const std::shared_ptr<TWLCamera>& camera,
                                                            const QList<std::shared_ptr<TWLFileStorage>>& storages,
                                                            std::function<void()> foldersLoaded) {
    // The observers are set up before the folders load, so that they are already in place for
    // changes during a long load.
    wrapper.observer->observeConnectionState();
    wrapper.observer->addObservers(storages);
    wrapper.observer->observeProperties();
    TarnwellManager::FolderList roots;
    // A null storage, or one without a root directory, is left out instead of failing the whole
    // list.
    for (const auto& storage : storages)
        if (const auto root = storage ? storage->rootDirectory() : nullptr) roots << root;
    // A folder that fails to load disconnects the camera; finishConnection
    // then finds it no longer current and stops.
    TarnwellManager::shared().loadFolders(roots, ifAlive(this, [camera, foldersLoaded](Delegate& self) {
        // foldersLoaded replaces finishConnection and is not run in addition to it. A caller that
        // passes one has to reach finishConnection itself, as browseRootDirectory does.
        if (foldersLoaded) return foldersLoaded();
        self.finishConnection(camera);
    }));
}

void TarnwellManagerDiscoveryDelegate::finishConnection(const std::shared_ptr<TWLCamera>& camera) {
    platform::assertOnMain();
    // A camera dropped meanwhile (a failed folder load disconnects it) is
    // not announced.
    if (!isCurrent(camera)) {
        WLog(QStringLiteral("Tarnwell Discovery: finishConnection for a camera no longer connected, stopping"));
        return;
    }
    // The lambda borrows the local camera by reference, so it has to run before
    // updateTarnwellCamera returns.
    TarnwellManager::shared().updateTarnwellCamera(camera.get(), [&](TarnwellCamera& w) {
        // This date starts the flood guard in fileSystemChanged: until photo taking has begun,
        // files added shortly after it, or while there is no date, are ignored.
        w.facts.connectionDate = platform::Clock::shared().currentDate();
        // Both flags record what the camera can do, not the mode it is in now.
        w.facts.supportsFilesystemAccess = camera->supportsCommandCategories(CC::FilesystemAccess);
        w.facts.supportsVideoRecording = camera->supportsCommandCategories(CC::VideoRecording);
    });
    WLog(QStringLiteral("Tarnwell Discovery: TarnwellCamera connected: ") + manufacturerOf(*camera) + QStringLiteral(" - ") +
         modelOf(*camera) + QStringLiteral(", cat mode = %1").arg(rawValue(camera->currentCommandCategories())));
    // Observers hear of the camera here, before its stored settings and video formats are dealt
    // with. connectionComplete is set only in complete().
    platform::NotificationCenter::defaultCenter().post(CameraSelection::tarnwellCameraConnectedNotification);
    TarnwellManager::cameraAnalyticsEvent(QStringLiteral("camConnectedTarnwell"), *camera);
    afterSettle(this, [camera](Delegate& self) { self.applyStoredSettings(camera); });
}

// Three outcomes are possible for a camera that is still the manager's: stored settings are
// applied, stored settings are skipped, or the camera's own are read because there is no record or
// no device settings. Each of them goes on to checkVideoFormats.
void TarnwellManagerDiscoveryDelegate::applyStoredSettings(const std::shared_ptr<TWLCamera>& camera) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(exposureDurationChanged));
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    if (!wrapper || wrapper->camera != camera) return;
    const auto device = Current::deviceSettings();
    const auto stored = TarnwellCameraSettings::forModel(wrapper->model);
    if (device && stored) {
        // With the switch off, the stored record is neither applied nor replaced by a reading from
        // the camera.
        if (!device->tarnwellSettingsApply) {
            WLog(QStringLiteral("Tarnwell Discovery: NOT applying existing settings for model = ") + wrapper->model +
                 QStringLiteral(" bc tarnwellSettingsApply=false"));
            checkVideoFormats(camera);
            return;
        }
        WLog(QStringLiteral("Tarnwell Discovery: applying existing settings for model = ") + wrapper->model);
        const auto shutter = camera->propertyWithIdentifier(TWLPropertyIdentifier::ShutterSpeed);
        // A shutter speed property with no settable values means that the camera takes no exposure
        // settings in its present mode, so nothing is applied. A camera without the property at
        // all passes this test.
        if (shutter && shutter->validSettableValues().isEmpty()) {
            const auto mode = camera->propertyWithIdentifier(TWLPropertyIdentifier::AutoExposureMode);
            WLog(QStringLiteral("Tarnwell Discovery: WARNING, NO SHUTTERSPEED VALIDSETTABLEVALUES, NOT APPLYING SETTINGS. MODE = ") +
                 (mode ? mode->localizedDisplayName() : QStringLiteral("N/A")));
            checkVideoFormats(camera);
            return;
        }
        // Wrapper and record are copied into the callbacks, since the locals are gone by the time
        // these run. Stored values, exposure simulation and the video check follow one another,
        // each started by the completion before it.
        const auto w = *wrapper;
        TarnwellCameraSettings::applyStoredValues(
            w, stored->settings, std::nullopt, ifAlive(this, [camera, w, record = *stored](Delegate& self) {
                TarnwellCameraSettings::applySoftExposureSimulationModeAtConnect(
                    record, w, ifAlive(&self, [camera](Delegate& d) { d.checkVideoFormats(camera); }));
            }));
        return;
    }
    // Applies only where no stored settings are used. A Sony camera whose exposure mode text
    // starts with "Movie" is moved to the mode matching common value 54, if it offers one.
    if (camera->deviceInfo() && camera->deviceInfo()->manufacturer().startsWith(QLatin1String("Sony"))) {
        const auto mode = camera->propertyWithIdentifier(TWLPropertyIdentifier::AutoExposureMode);
        const auto current = mode ? mode->currentValue() : nullptr;
        if (current && current->stringValue().startsWith(QLatin1String("Movie"))) {
            if (const auto manual = mode->validValueMatchingCommonValue(54)) {
                // The result is only logged. The reading further down does not wait for it.
                mode->setValue(manual, [](const std::optional<platform::Error>& e) {
                    WLog(QStringLiteral("Tarnwell Discovery didDiscovery: SONY MOVIE MODE WORKAROUND APPLIED ") +
                         (e ? QStringLiteral("FAILED!") : QStringLiteral("SUCCESSFULLY")));
                });
            }
        }
    }
    WLog(QStringLiteral("Tarnwell Discovery: no existing settings found; model=") + wrapper->model +
         QStringLiteral(", deviceSettings exists=") + (device ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(", reading camera settings"));
    TarnwellCameraSettings::prepareAndReadFromCamera(*wrapper);
    checkVideoFormats(camera);
}

void TarnwellManagerDiscoveryDelegate::checkVideoFormats(const std::shared_ptr<TWLCamera>& camera) {
    // Such a camera has not been switched to video, so there is no mode to return from and
    // backToShooting is left out.
    if (!camera->supportsCommandCategories(CC::VideoRecording)) {
        WLog(QStringLiteral("Tarnwell Discovery: camera does NOT support videoRecording"));
        complete(camera);
        return;
    }
    WLog(QStringLiteral("TarnwellManager finishConnection: setCurrentCommandCategories .videoRecording"));
    // The formats are read only once the camera is in video recording, hence the real mode change
    // for what is otherwise a query.
    camera->setCurrentCommandCategories(CC::VideoRecording, [weak = weak_from_this(), camera](const std::optional<platform::Error>& error) {
        asyncIfAlive(platform::DispatchQueue::main(), weak, [camera, error](Delegate& self) {
            // After a refused switch the camera is taken to be in its former mode, so the
            // connection completes without a switch back.
            if (error) {
                WLog(QStringLiteral("Tarnwell Discovery: could not set mode .videoRecording to check for video format support, "
                                    "error = ") + errorText(error));
                self.complete(camera);
                return;
            }
            const auto format = std::dynamic_pointer_cast<TWLVideoFormatProperty>(
                camera->propertyWithIdentifier(TWLPropertyIdentifier::VideoRecordingFormat));
            // A missing property, or one of another type, leaves format null and the count 0. The
            // block below therefore dereferences format only when it exists.
            const auto count = format ? format->validSettableVideoFormatValues().size() : 0;
            WLog(QStringLiteral("Tarnwell Discovery: ") + manufacturerOf(*camera) + QStringLiteral(" ") + modelOf(*camera) +
                 QStringLiteral(" supports videoFormatProperty: ") + (count >= 1 ? QStringLiteral("true") : QStringLiteral("false")));
            if (count >= 1)
                TarnwellManager::shared().updateTarnwellCamera(camera.get(), [&](TarnwellCamera& w) {
                    w.discoverVideoFormatPropertyValues(*format);
                });
            afterSettle(&self, [camera](Delegate& d) { d.backToShooting(camera); });
        });
    });
}

void TarnwellManagerDiscoveryDelegate::backToShooting(const std::shared_ptr<TWLCamera>& camera) {
    // The same request as at the start, except that the file access bit is left out for a camera
    // without it: 3 or 1 in the numbering of commandCategoriesText.
    const CC categories = camera->supportsCommandCategories(CC::FilesystemAccess) ? CC::StillsShooting | CC::FilesystemAccess
                                                                                   : CC::StillsShooting;
    WLog(QStringLiteral("TarnwellManager finishConnection: setCurrentCommandCategories ") + commandCategoriesText(rawValue(categories)));
    // complete() is static, so the completion needs no delegate. An error is only logged, and the
    // connection completes in whatever mode the camera is in.
    setCategories(camera, categories, [camera](const std::optional<platform::Error>& error) {
        if (error) WLog(QStringLiteral("Tarnwell Discovery: ERROR setting command category back to shooting: ") + errorText(error));
        WLog(QStringLiteral("Tarnwell Discovery finishConnection, cat mode = %1").arg(rawValue(camera->currentCommandCategories())));
        complete(camera);
    });
}

void TarnwellManagerDiscoveryDelegate::complete(const std::shared_ptr<TWLCamera>& camera) {
    // Some callers are on main, while the mode change in backToShooting may answer elsewhere.
    // Queuing here covers both.
    platform::DispatchQueue::main()->async([camera] {
        // The flag is set before live view starts, so code that runs from there on finds the
        // connection marked complete.
        TarnwellManager::shared().updateTarnwellCamera(camera.get(), [](TarnwellCamera& w) { w.connectionComplete = true; });
        TarnwellManager::shared().startLiveView();
        SoundPlayer::shared().playSound(SoundPlayer::Sound::connected);
    });
}

}  // namespace tolva
