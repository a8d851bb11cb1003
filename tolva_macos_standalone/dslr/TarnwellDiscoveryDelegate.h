#pragma once
// Turns each camera the discovery finds into a connected, configured one:
// pairing prompts as notifications, first command categories, the image
// path, the connected notice, stored settings, the video-format check and
// back to shooting, with the settle delay between the steps, and live view.
// A camera found while another is connected is ignored.

#include "TarnwellCore/Core/TWLCameraDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"

#include <QString>
#include <memory>

namespace TarnwellCore {
class TWLFileStorage;
}

namespace tolva {

// Held by a shared_ptr (the manager's), so that queued steps can follow it.
class TarnwellManagerDiscoveryDelegate : public TarnwellCore::TWLCameraDiscoveryDelegate,
                                         public std::enable_shared_from_this<TarnwellManagerDiscoveryDelegate> {
public:
    static inline const QString pairingShowInteractNotification = QStringLiteral("VTN_cameraPairingShowInteract");
    static inline const QString pairingShowUserPasswordNotification = QStringLiteral("VTN_cameraPairingShowUserPassword");
    static inline const QString pairingShowNumericPasscodeNotification = QStringLiteral("VTN_cameraPairingShowNumericPasscode");
    static inline const QString pairingRemoveNotification = QStringLiteral("VTN_cameraPairingRemove");
    static inline const QString failedToConnectNotification = QStringLiteral("VTN_cameraFailedToConnect");

    void didDiscoverCamera(TarnwellCore::TWLCameraDiscovery& discovery, const std::shared_ptr<TarnwellCore::TWLCamera>& camera) override;
    void didLoseSightOfCamera(TarnwellCore::TWLCameraDiscovery& discovery,
                              const std::shared_ptr<TarnwellCore::TWLCamera>& camera) override;

    void connectCamera(const std::shared_ptr<TarnwellCore::TWLCameraDiscovery>& discovery,
                       const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    // Storage-based watching: connection state, file systems and shutter
    // speed, then the storages' folders, then finishConnection.
    void observeRootDirectory(const TarnwellCamera& wrapper, const std::shared_ptr<TarnwellCore::TWLCamera>& camera,
                              const QList<std::shared_ptr<TarnwellCore::TWLFileStorage>>& storages,
                              std::function<void()> foldersLoaded = {});
    // Stops when the camera is no longer the manager's or not connected.
    void finishConnection(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);

private:
    void setInitialCategories(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    void chooseImagePath(const std::shared_ptr<TarnwellCore::TWLCamera>& camera, const std::optional<platform::Error>& error);
    void useCameraInitiatedTransfers(const TarnwellCamera& wrapper, const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    // A camera whose stills are fetched from its card: in file access its
    // storages are watched and their folders loaded, then back to stills
    // shooting and finishConnection. Without file access or a storage, the
    // camera-initiated path.
    void browseRootDirectory(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    void applyStoredSettings(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    void checkVideoFormats(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    void backToShooting(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    static void complete(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);
    // The camera is still the manager's and connected.
    static bool isCurrent(const std::shared_ptr<TarnwellCore::TWLCamera>& camera);

    std::weak_ptr<TarnwellCore::TWLCameraDiscovery> discovery_;
};

// "stillsShooting+filesystemAccess", ..., "unknown: 9".
QString commandCategoriesText(uint64_t categories);

}  // namespace tolva
