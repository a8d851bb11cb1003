#pragma once
// What runs now on this machine: the current event, the signed-in account,
// this machine's and the account's settings, the guest session, preview mode,
// the event's photo albums and the DSLR's soft exposure simulation. There is
// no other registry of these; they live in the current AppContext. Values are
// copied in and out under one lock, so any thread may read them; observers of
// a key hear each change once, on the thread that made it.

#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "model/Template.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RawValue.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class AppleCamera;
class CameraSelection;
class GuestSession;
enum class PrivilegeFlags;

class Current {
public:
    enum class TarnwellSoftExposureSimulationMode { off, on };

    // Keys to observe; "event" changes with "eventId", "tenantId" and
    // "privilegeFlags" with "userAccount".
    static inline const QString eventIdKey = QStringLiteral("eventId");
    static inline const QString eventKey = QStringLiteral("event");
    static inline const QString userAccountKey = QStringLiteral("userAccount");
    static inline const QString tenantIdKey = QStringLiteral("tenantId");
    static inline const QString privilegeFlagsKey = QStringLiteral("privilegeFlags");
    static inline const QString deviceSettingsKey = QStringLiteral("deviceSettings");
    static inline const QString deviceSettingsGlobalKey = QStringLiteral("deviceSettingsGlobal");
    static inline const QString guestSessionKey = QStringLiteral("guestSession");
    static inline const QString startGuestSessionCountKey = QStringLiteral("startGuestSessionCount");
    static inline const QString isPreviewModeKey = QStringLiteral("isPreviewMode");
    static inline const QString eventAlbumsKey = QStringLiteral("eventAlbums");
    static inline const QString rehydrationPromptedEventIdKey = QStringLiteral("rehydrationPromptedEventId");
    static inline const QString tarnwellSoftExposureSimulationModeKey = QStringLiteral("tarnwellSoftExposureSimulationMode");
    static inline const QString airPrintPrinterUrlKey = QStringLiteral("airPrintPrinterUrl");

    // Calls `handler` after every change of `key` until the token is dropped.
    [[nodiscard]] static platform::Observable::Token observe(const QString& key, std::function<void()> handler);

    static std::optional<QString> eventId();
    static void setEventId(std::optional<QString> eventId);
    // The cached event under eventId(); none when the id is absent or not
    // cached. Reads the event cache, so main thread only, like that cache.
    static std::optional<Event> event();

    // The signed-in account as the backend describes it ("uid",
    // "resellerUid", "privilegeFlags", "brismereTenants", "iosConfig").
    static std::optional<QVariantMap> userAccount();
    static void setUserAccount(std::optional<QVariantMap> account);
    // "tenantId" of the account's first gallery tenant.
    static std::optional<QString> tenantId();
    // The account's flags that name a known flag, in stored order.
    static QList<PrivilegeFlags> privilegeFlags();

    static std::optional<DeviceSettings> deviceSettings();
    static void setDeviceSettings(std::optional<DeviceSettings> settings);
    static std::optional<DeviceSettingsGlobal> deviceSettingsGlobal();
    static void setDeviceSettingsGlobal(std::optional<DeviceSettingsGlobal> settings);

    static std::shared_ptr<GuestSession> guestSession();
    static void setGuestSession(std::shared_ptr<GuestSession> session);
    static qint64 startGuestSessionCount();
    static void setStartGuestSessionCount(qint64 count);
    static bool isPreviewMode();
    static void setIsPreviewMode(bool previewMode);

    // Identifiers of the photo-library albums of the current event: the one
    // named like the event and its " - Templates only" album.
    static std::optional<QString> eventAlbum();
    static std::optional<QString> templatesOnlyAlbum();
    static void setEventAlbums(std::optional<QString> eventAlbum, std::optional<QString> templatesOnlyAlbum);

    static std::optional<QString> rehydrationPromptedEventId();
    static void setRehydrationPromptedEventId(std::optional<QString> eventId);
    static TarnwellSoftExposureSimulationMode tarnwellSoftExposureSimulationMode();
    // Logs "tarnwellSoftExposureSimulationMode <old> -> <new>".
    static void setTarnwellSoftExposureSimulationMode(TarnwellSoftExposureSimulationMode mode);
    static std::optional<QUrl> airPrintPrinterUrl();
    static void setAirPrintPrinterUrl(std::optional<QUrl> url);

    // The built-in camera (made in capture/, with the rest of its
    // coordination in CurrentCamera). The camera-control queue is the one
    // serial queue "camera-control-queue.tolva-events" of the process.
    static platform::DispatchQueuePtr cameraControlQueue();
    // The cached built-in camera, made on first use from the device settings.
    static std::shared_ptr<AppleCamera> camera();
    // The one camera selection, made on first use.
    static CameraSelection& cameraSelection();

    // At sign-out: the account, the settings and their listeners, and the
    // guest session (dropped without ending it) go.
    static void clearAccountState();

    Current() = delete;
};

QString rawValue(Current::TarnwellSoftExposureSimulationMode mode);
std::optional<Current::TarnwellSoftExposureSimulationMode> fromRawValue(platform::RawTag<Current::TarnwellSoftExposureSimulationMode>, const QString& raw);

}  // namespace tolva
