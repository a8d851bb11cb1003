#pragma once
// The AI portrait job's document ("vivrel/<docId>"), written by the backend
// and read by the kiosk, with its progress and wait value sets.

#include "imaging/VivrelPersonType.h"

#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <optional>

namespace tolva {

enum class VivrelJobStatus { queued, executing, finished };
enum class VivrelWait { long_, short_ };

QString rawValue(VivrelJobStatus status);
QString rawValue(VivrelWait wait);
std::optional<VivrelJobStatus> vivrelJobStatusFromRaw(const QString& raw);
std::optional<VivrelWait> vivrelWaitFromRaw(const QString& raw);
std::optional<VivrelPersonType> vivrelPersonTypeFromRaw(const QString& raw);

struct VivrelJobDoc {
    std::optional<QDateTime> createdDate;
    QString uid;
    QString eventId;
    QList<qint64> aspectRatio;
    QString filterName;
    VivrelPersonType personType = VivrelPersonType::man;
    QString guestSessionUuid;
    std::optional<QString> sourceImage;
    VivrelJobStatus status = VivrelJobStatus::queued;
    std::optional<QString> imageUrl;
    VivrelWait wait = VivrelWait::short_;
    std::optional<VivrelWait> initialWait;

    // None when a required key is missing or mistyped, or a value is outside
    // its set. A pending timestamp (not yet a date) reads as absent.
    static std::optional<VivrelJobDoc> decode(const QVariantMap& data);
    QVariantMap encode() const;
};

}  // namespace tolva
