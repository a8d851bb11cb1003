#include "model/DeviceSettingsGlobal.h"

#include "model/DeviceSettingsOwner.h"
#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/EventCoding.h"
#include "model/RecordFacts.h"
#include "support/WLog.h"

namespace tolva {

QString DeviceSettingsGlobal::collectionPath(const QString& userId) {
    return QStringLiteral("users-v1/") + userId + QStringLiteral("/devices/global/settings");
}

std::optional<QStringList> DeviceSettingsGlobal::ownerIds() {
    const std::optional<QString> userId = DeviceSettingsOwner::userId();
    if (!userId) return std::nullopt;
    return QStringList{*userId};
}

void DeviceSettingsGlobal::publish(DeviceSettingsGlobal record) {
    if (const auto& set = RecordFacts::current().setDeviceSettingsGlobal) set(std::move(record));
}
std::optional<DeviceSettingsGlobal> DeviceSettingsGlobal::published() {
    const auto& get = RecordFacts::current().deviceSettingsGlobal;
    return get ? get() : std::nullopt;
}
bool DeviceSettingsGlobal::accountSignedIn() { return RecordFacts::current().account().has_value(); }

void DeviceSettingsGlobal::logLoading(const QStringList&) {
    WLog(QStringLiteral("DeviceSettingsGlobal loadIfPossible() - loading"));
}

void DeviceSettingsGlobal::logCreating() {
    WLog(QStringLiteral("DeviceSettingsGlobal loadIfPossible() - creating new, none existed"));
}

std::optional<QString> DeviceSettingsGlobal::pathToCollection() const {
    const std::optional<QStringList> ids = ownerIds();
    if (!ids) return std::nullopt;
    return collectionPathFor(*ids);
}

DeviceSettingsGlobal DeviceSettingsGlobal::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    DeviceSettingsGlobal s;
    s.id = tolerantOr(reader, QStringLiteral("id"), documentId);
    s.createdDate = reader.tolerant<QDateTime>(QStringLiteral("createdDate"));
    s.modifiedDate = reader.tolerant<QDateTime>(QStringLiteral("modifiedDate"));
    s.strings = tolerantOr(reader, QStringLiteral("strings"), QMap<QString, QString>{});
    s.exitEventPasscode = reader.tolerant<QString>(QStringLiteral("exitEventPasscode"));
    s.videoAverageBitrate = reader.tolerant<qint64>(QStringLiteral("videoAverageBitrate"));
    s.videoExportBitrate = reader.tolerant<qint64>(QStringLiteral("videoExportBitrate"));
    s.rehydrationWaitSec = reader.tolerant<qint64>(QStringLiteral("rehydrationWaitSec"));
    s.cameraIdleTimerSec = tolerantOr<qint64>(reader, QStringLiteral("cameraIdleTimerSec"), 240);
    s.rehydrationEventAgeSec = tolerantOr<qint64>(reader, QStringLiteral("rehydrationEventAgeSec"), 259200);
    s.skipEventRehydrationChecks = tolerantOr(reader, QStringLiteral("skipEventRehydrationChecks"), false);
    s.faceIdDisabled = tolerantOr(reader, QStringLiteral("faceIdDisabled"), false);
    s.countdownToPhoto2Delay = tolerantOr(reader, QStringLiteral("countdownToPhoto2Delay"), 0.7);
    s.sharpenScreenRadius = tolerantOr(reader, QStringLiteral("sharpenScreenRadius"), 1.5);
    s.sharpenPrintRadius = tolerantOr(reader, QStringLiteral("sharpenPrintRadius"), 1.5);
    s.sharpenScreenAmount = tolerantOr(reader, QStringLiteral("sharpenScreenAmount"), 0.2);
    s.sharpenPrintAmount = tolerantOr(reader, QStringLiteral("sharpenPrintAmount"), 0.2);
    s.cameraRollDisabled = reader.tolerant<bool>(QStringLiteral("cameraRollDisabled"));
    s.emailPredictionDisabled = reader.tolerant<bool>(QStringLiteral("emailPredictionDisabled"));
    s.mergeFields.reset();
    return s;
}

QVariantMap DeviceSettingsGlobal::encode() const {
    DocumentWriter w;
    w.setServerTimestamp(QStringLiteral("createdDate"), createdDate);
    w.set(QStringLiteral("strings"), strings);
    w.setOrNull(QStringLiteral("exitEventPasscode"), exitEventPasscode);
    w.setOrNull(QStringLiteral("videoAverageBitrate"), videoAverageBitrate);
    w.setOrNull(QStringLiteral("videoExportBitrate"), videoExportBitrate);
    w.setIfPresent(QStringLiteral("rehydrationWaitSec"), rehydrationWaitSec);
    w.set(QStringLiteral("cameraIdleTimerSec"), cameraIdleTimerSec);
    w.set(QStringLiteral("rehydrationEventAgeSec"), rehydrationEventAgeSec);
    w.set(QStringLiteral("skipEventRehydrationChecks"), skipEventRehydrationChecks);
    w.set(QStringLiteral("faceIdDisabled"), faceIdDisabled);
    w.set(QStringLiteral("countdownToPhoto2Delay"), countdownToPhoto2Delay);
    w.setIfPresent(QStringLiteral("modifiedDate"), modifiedDate);
    w.set(QStringLiteral("sharpenScreenRadius"), sharpenScreenRadius);
    w.set(QStringLiteral("sharpenPrintRadius"), sharpenPrintRadius);
    w.set(QStringLiteral("sharpenScreenAmount"), sharpenScreenAmount);
    w.set(QStringLiteral("sharpenPrintAmount"), sharpenPrintAmount);
    w.setIfPresent(QStringLiteral("cameraRollDisabled"), cameraRollDisabled);
    w.setIfPresent(QStringLiteral("emailPredictionDisabled"), emailPredictionDisabled);
    return w.take();
}

}  // namespace tolva
