/*
 * Supplies the account-wide settings record with its storage location, its publishing hooks and
 * its conversion to and from a document. The shared load in DeviceSettingsRecord asks ownerIds for
 * the path parts, reads the document, runs it through decode and hands the result to publish. The
 * user id comes from DeviceSettingsOwner, while the record in force is reached through functions
 * held in RecordFacts, so no state is kept here. A field survives a save and reload only if decode
 * and encode both handle it under the same key.
 */
#include "model/DeviceSettingsGlobal.h"

#include "model/DeviceSettingsOwner.h"
#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "model/EventCoding.h"
#include "model/RecordFacts.h"
#include "support/WLog.h"

namespace tolva {

namespace {
// The keys of a stored DeviceSettingsGlobal, read and written alike.
namespace Keys {
// Read by decode but not written by encode, so a document without this key gets documentId.
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString strings = QStringLiteral("strings");
const QString exitEventPasscode = QStringLiteral("exitEventPasscode");
const QString videoAverageBitrate = QStringLiteral("videoAverageBitrate");
const QString videoExportBitrate = QStringLiteral("videoExportBitrate");
const QString rehydrationWaitSec = QStringLiteral("rehydrationWaitSec");
const QString cameraIdleTimerSec = QStringLiteral("cameraIdleTimerSec");
const QString rehydrationEventAgeSec = QStringLiteral("rehydrationEventAgeSec");
const QString skipEventRehydrationChecks = QStringLiteral("skipEventRehydrationChecks");
const QString faceIdDisabled = QStringLiteral("faceIdDisabled");
const QString countdownToPhoto2Delay = QStringLiteral("countdownToPhoto2Delay");
const QString sharpenScreenRadius = QStringLiteral("sharpenScreenRadius");
const QString sharpenPrintRadius = QStringLiteral("sharpenPrintRadius");
const QString sharpenScreenAmount = QStringLiteral("sharpenScreenAmount");
const QString sharpenPrintAmount = QStringLiteral("sharpenPrintAmount");
const QString cameraRollDisabled = QStringLiteral("cameraRollDisabled");
const QString emailPredictionDisabled = QStringLiteral("emailPredictionDisabled");
}  // namespace Keys
}  // namespace

// The fixed part "global" stands where DeviceSettings has a device id: user "u1" gives
// "users-v1/u1/devices/global/settings".
QString DeviceSettingsGlobal::collectionPath(const QString& userId) {
    return QStringLiteral("users-v1/") + userId + QStringLiteral("/devices/global/settings");
}

// The load compares this list with the one it started with after each read, so a changed user id
// makes it drop the result.
std::optional<QStringList> DeviceSettingsGlobal::ownerIds() {
    const std::optional<QString> userId = DeviceSettingsOwner::userId();
    if (!userId) return std::nullopt;
    return QStringList{*userId};
}

// Without a setter in RecordFacts the record is dropped silently, yet the load still finishes and
// runs its completions.
void DeviceSettingsGlobal::publish(DeviceSettingsGlobal record) {
    if (const auto& set = RecordFacts::current().setDeviceSettingsGlobal) set(std::move(record));
}
// After a migration the load saves what this returns, so with none the migrated record is not
// written to the new document.
std::optional<DeviceSettingsGlobal> DeviceSettingsGlobal::published() {
    const auto& get = RecordFacts::current().deviceSettingsGlobal;
    return get ? get() : std::nullopt;
}
// Gates listener snapshots only; loads depend on the user id from ownerIds instead.
bool DeviceSettingsGlobal::accountSignedIn() { return RecordFacts::current().account().has_value(); }

void DeviceSettingsGlobal::logLoading(const QStringList&) {
    WLog(QStringLiteral("DeviceSettingsGlobal loadIfPossible() - loading"));
}

// Runs before the older document is looked up, so this line also appears in the log when a
// migration follows.
void DeviceSettingsGlobal::logCreating() {
    WLog(QStringLiteral("DeviceSettingsGlobal loadIfPossible() - creating new, none existed"));
}

std::optional<QString> DeviceSettingsGlobal::pathToCollection() const {
    const std::optional<QStringList> ids = ownerIds();
    if (!ids) return std::nullopt;
    return collectionPathFor(*ids);
}

// Also decodes the older document during a migration. The fallbacks repeat the member initialisers
// in the header, which newDefault relies on; change both together, or new and restored records
// will differ.
DeviceSettingsGlobal DeviceSettingsGlobal::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    DeviceSettingsGlobal s;
    s.id = tolerantOr(reader, Keys::id, documentId);
    s.createdDate = reader.tolerant<QDateTime>(Keys::createdDate);
    s.modifiedDate = reader.tolerant<QDateTime>(Keys::modifiedDate);
    s.strings = tolerantOr(reader, Keys::strings, QMap<QString, QString>{});
    s.exitEventPasscode = reader.tolerant<QString>(Keys::exitEventPasscode);
    s.videoAverageBitrate = reader.tolerant<qint64>(Keys::videoAverageBitrate);
    s.videoExportBitrate = reader.tolerant<qint64>(Keys::videoExportBitrate);
    s.rehydrationWaitSec = reader.tolerant<qint64>(Keys::rehydrationWaitSec);
    // The explicit qint64 keeps the int literal from deciding the type that is read.
    s.cameraIdleTimerSec = tolerantOr<qint64>(reader, Keys::cameraIdleTimerSec, 240);
    // 259200 seconds are 3 days (3 * 86400).
    s.rehydrationEventAgeSec = tolerantOr<qint64>(reader, Keys::rehydrationEventAgeSec, 259200);
    s.skipEventRehydrationChecks = tolerantOr(reader, Keys::skipEventRehydrationChecks, false);
    s.faceIdDisabled = tolerantOr(reader, Keys::faceIdDisabled, false);
    s.countdownToPhoto2Delay = tolerantOr(reader, Keys::countdownToPhoto2Delay, 0.7);
    s.sharpenScreenRadius = tolerantOr(reader, Keys::sharpenScreenRadius, 1.5);
    s.sharpenPrintRadius = tolerantOr(reader, Keys::sharpenPrintRadius, 1.5);
    s.sharpenScreenAmount = tolerantOr(reader, Keys::sharpenScreenAmount, 0.2);
    s.sharpenPrintAmount = tolerantOr(reader, Keys::sharpenPrintAmount, 0.2);
    // Stays optional, so a missing key remains distinct from a stored false.
    s.cameraRollDisabled = reader.tolerant<bool>(Keys::cameraRollDisabled);
    s.emailPredictionDisabled = reader.tolerant<bool>(Keys::emailPredictionDisabled);
    s.mergeFields.reset();
    return s;
}

QVariantMap DeviceSettingsGlobal::encode() const {
    DocumentWriter w;
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.set(Keys::strings, strings);
    w.setOrNull(Keys::exitEventPasscode, exitEventPasscode);
    w.setOrNull(Keys::videoAverageBitrate, videoAverageBitrate);
    w.setOrNull(Keys::videoExportBitrate, videoExportBitrate);
    w.setIfPresent(Keys::rehydrationWaitSec, rehydrationWaitSec);
    w.set(Keys::cameraIdleTimerSec, cameraIdleTimerSec);
    w.set(Keys::rehydrationEventAgeSec, rehydrationEventAgeSec);
    w.set(Keys::skipEventRehydrationChecks, skipEventRehydrationChecks);
    w.set(Keys::faceIdDisabled, faceIdDisabled);
    w.set(Keys::countdownToPhoto2Delay, countdownToPhoto2Delay);
    w.setIfPresent(Keys::modifiedDate, modifiedDate);
    w.set(Keys::sharpenScreenRadius, sharpenScreenRadius);
    w.set(Keys::sharpenPrintRadius, sharpenPrintRadius);
    w.set(Keys::sharpenScreenAmount, sharpenScreenAmount);
    w.set(Keys::sharpenPrintAmount, sharpenPrintAmount);
    w.setIfPresent(Keys::cameraRollDisabled, cameraRollDisabled);
    w.setIfPresent(Keys::emailPredictionDisabled, emailPredictionDisabled);
    return w.take();
}

}  // namespace tolva
