#pragma once
// The settings shared by all machines of the signed-in account: text
// customisations, exit passcode, video bit rates, re-launch timings,
// sharpening and a few switches. One document, "DeviceSettingsGlobalRoot" in
// "users-v1/<uid>/devices/global/settings"; every key falls back to its
// default when missing or unreadable.

#include "model/DeviceSettingsRecord.h"

#include <QDateTime>
#include <QMap>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tolva {

class DeviceSettingsGlobal : public DeviceSettingsRecord<DeviceSettingsGlobal> {
public:
    static constexpr const char* typeName = "DeviceSettingsGlobal";
    static inline const QString documentId = QStringLiteral("DeviceSettingsGlobalRoot");
    // The document that older versions kept the settings in.
    static inline const QString legacyDocumentId = QStringLiteral("1");

    // The collection path of the given user's document.
    static QString collectionPath(const QString& userId);

    // Loads, migrates or creates the record and publishes it as
    // Current::deviceSettingsGlobal(); nothing while signed out or loading.
    static void loadIfPossible() { DeviceSettingsRecord::loadIfPossible(); }
    static void startListener(const QString& userId) { DeviceSettingsRecord::startListener({userId}); }

    // Hooks of the shared load and listener.
    static std::optional<QStringList> ownerIds();
    static QString collectionPathFor(const QStringList& ids) { return collectionPath(ids.value(0)); }
    static void publish(DeviceSettingsGlobal record);
    static std::optional<DeviceSettingsGlobal> published();
    static bool accountSignedIn();
    static void logLoading(const QStringList& ids);
    static void logCreating();

    // A new record with the default values.
    static DeviceSettingsGlobal newDefault() { return {}; }

    // Only a value that is no keyed object fails; every key falls back.
    static DeviceSettingsGlobal decode(const QVariantMap& document);
    QVariantMap encode() const;

    // The collection of the signed-in user's document, none while signed out.
    std::optional<QString> pathToCollection() const;

    std::optional<QStringList> mergeFields;
    std::optional<QString> id = documentId;
    std::optional<QDateTime> createdDate;
    QMap<QString, QString> strings;
    std::optional<QString> exitEventPasscode;
    std::optional<qint64> videoAverageBitrate;
    std::optional<qint64> videoExportBitrate;
    std::optional<qint64> rehydrationWaitSec;
    qint64 cameraIdleTimerSec = 240;
    qint64 rehydrationEventAgeSec = 259200;
    bool skipEventRehydrationChecks = false;
    bool faceIdDisabled = false;
    double countdownToPhoto2Delay = 0.7;
    std::optional<QDateTime> modifiedDate;
    double sharpenScreenRadius = 1.5;
    double sharpenPrintRadius = 1.5;
    double sharpenScreenAmount = 0.2;
    double sharpenPrintAmount = 0.2;
    std::optional<bool> cameraRollDisabled;
    std::optional<bool> emailPredictionDisabled;

    // Records are the same record when their ids are equal.
    bool operator==(const DeviceSettingsGlobal& other) const { return id == other.id; }
    QString debugDescription() const { return QStringLiteral("DeviceSettingsGlobal"); }
};

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::DeviceSettingsGlobal)
