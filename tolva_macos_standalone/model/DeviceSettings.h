#pragma once
// The settings of this machine in the signed-in account: printing, cameras,
// peripherals, guest time-out, video production, the launch state and kiosk
// mode, and a description of the machine. One document, "DeviceSettingsRoot"
// in "users-v1/<uid>/devices/<deviceId>/settings"; every key falls back to its
// default when missing or unreadable.
//
// Nested records of other parts of the program (printers, built-in and
// dedicated camera settings, peripheral mappings and profile) are kept as
// their documents; enumerations of other parts as their raw texts, checked
// against the known values when read.

#include "model/AppRole.h"
#include "model/DeviceSettingsRecord.h"
#include "model/TarnwellLiveviewManualRotation.h"

#include <QDateTime>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace tolva {

class DeviceSettings : public DeviceSettingsRecord<DeviceSettings> {
public:
    static constexpr const char* typeName = "DeviceSettings";
    static inline const QString documentId = QStringLiteral("DeviceSettingsRoot");
    // The document that older versions kept the settings in.
    static inline const QString legacyDocumentId = QStringLiteral("1");

    static QString collectionPath(const QString& userId, const QString& deviceId);

    // Loads, migrates or creates the record and publishes it as
    // Current::deviceSettings(); `completion` runs on the main queue once a
    // record has been published (by this or a later load).
    static void loadIfPossible(Completion completion) { DeviceSettingsRecord::loadIfPossible(std::move(completion)); }
    static void startListener(const QString& userId, const QString& deviceId) {
        DeviceSettingsRecord::startListener({userId, deviceId});
    }

    // Hooks of the shared load and listener.
    static std::optional<QStringList> ownerIds();
    static QString collectionPathFor(const QStringList& ids) { return collectionPath(ids.value(0), ids.value(1)); }
    static void publish(DeviceSettings record);
    static std::optional<DeviceSettings> published();
    static bool accountSignedIn();
    static void logLoading(const QStringList& ids);
    static void logCreating();

    // A new record; camera settings from the running built-in camera when
    // there is one, else the defaults.
    static DeviceSettings newDefault();
    // Default built-in camera settings (a camera settings document) for a
    // preset; `frontCameraMaxFramerate` is the highest frame rate of the front
    // camera under the highest-frame-rate preset at a long side of 1920.
    static QVariantMap defaultAppleCameraSettings(const QString& preset);
    static QVariantMap defaultAppleCameraSettings(const QString& preset, double frontCameraMaxFramerate);

    // Only a value that is no keyed object fails; every key falls back.
    static DeviceSettings decode(const QVariantMap& document);
    QVariantMap encode() const;

    // The collection of this machine's document, none while signed out or
    // without a device id.
    std::optional<QString> pathToCollection() const;
    // In kiosk mode every written key except the launch state and kiosk mode,
    // which the web dashboard owns; otherwise none (the whole record merges).
    std::optional<QStringList> mergeFields() const;

    // `_printQRCodePosition` as "left" or "right", else "off".
    QString printQRCodePosition() const;
    std::optional<TarnwellLiveviewManualRotation> tarnwellLiveviewManualRotation() const;
    void setTarnwellLiveviewManualRotation(std::optional<TarnwellLiveviewManualRotation> rotation);

    std::optional<QString> id = documentId;
    std::optional<QDateTime> createdDate;
    std::vector<QVariantMap> _airPrintPrinters;
    bool printingEnabled = false;
    bool canPrintOriginals = false;
    std::optional<QString> _printQRCodePosition;
    bool autoPrint = false;
    qint64 maxCopiesPerPrint = 4;
    QVariantMap appleCameraSettingsPhoto;
    QVariantMap appleCameraSettingsVideo;
    QVariantMap tarnwellSettings;  // camera model name to its settings document
    bool tarnwellSettingsApply = false;
    std::optional<qint64> build;
    std::optional<QString> version;
    QString model;
    QString screenBounds;
    std::optional<QVariantMap> tolvaDeviceMappings;
    std::optional<QVariantMap> tolvaDeviceCurrentProfile;
    QString tarnwellDelaysTiming = QStringLiteral("regular");
    bool tarnwellLiveviewForcedHighFrameRate = false;
    QStringList audioTrackSelectedPathComponents{QStringLiteral("AUDIOTRACKDEFAULT")};
    std::optional<double> guestTimeoutDelay = 180.0;
    QString appleCameraPreset = QStringLiteral("highestFrameRateFPS");
    QString highFPSCameraChoice = QStringLiteral("usbCameraFramerate");
    QString slowmoBuilderPreset = QStringLiteral("mp4At1440");
    double videoExporterTimeout = 90;
    bool tarnwellIgnoreFilesystem = false;
    bool videoPreviewAspectFit = false;
    std::optional<QString> eventIdLaunched;
    std::optional<AppRole> eventInProgressAppRole;
    std::optional<double> eventInProgressLaunchSec;
    bool captureScreenFlashWithTarnwell = true;
    bool kioskMode = false;
    std::optional<QDateTime> modifiedDate;
    bool tarnwellLiveviewIgnoreOrientation = false;
    std::optional<bool> searchWifiForCameras;
    std::optional<QString> _tarnwellLiveviewManualRotation;
    bool tolvaDeviceAutoConnect = true;
    std::optional<bool> cameraRollDisabled;
    std::optional<bool> faceIdDisabled;
    bool stabilizationDisabled = false;
    bool mirrorOutput = false;
    QString osName;
    QString osVersion;

    // Fills the fields that describe the running program and machine.
    DeviceSettings();

    // Records are the same record when their ids are equal.
    bool operator==(const DeviceSettings& other) const { return id == other.id; }
    QString debugDescription() const { return QStringLiteral("DeviceSettings"); }
};

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::DeviceSettings)
