/*
 * Holds the account as plain values whose types mirror the decoding rules. Plain members are
 * required in the JSON, while std::optional ones may be missing or null and then stay empty. A new
 * member therefore needs the matching read in decode and the matching write in encode.
 */
#pragma once
// The signed-in operator's account as the event backend sends it, with the
// backend's configuration for this program. Strict decoding, present-only
// encoding (StrictJsonReader).

#include "backend/BrismereTenant.h"

#include <QList>
#include <QStringList>

namespace tolva {

struct UserAccount {
    // Absent settings stay empty instead of taking a default here, so code that reads them must
    // handle the missing case itself.
    struct IOSConfig {
        qint64 minimumVersion = 0;
        std::optional<qint64> videoAverageBitrate;
        std::optional<qint64> videoMaxExportMb;
        std::optional<qint64> videoExportBitrate;
        std::optional<bool> motionReportingEnabled;
        std::optional<qint64> motionReportingStopAfterSec;
        std::optional<qint64> motionReportingNegativeWindowSec;
        std::optional<qint64> currentVersion;
        std::optional<qint64> aiPhotoBuildNumber;
        std::optional<QStringList> aiPhotoUidWhitelist;

        static std::optional<IOSConfig> decode(const QJsonObject& object, QString* error = nullptr);
        QJsonObject encode() const;
        bool operator==(const IOSConfig&) const = default;
    };

    // GetUserResponse::accountToStore() replaces this list with the one from the top level of the
    // reply.
    std::optional<QList<BrismereTenant>> brismereTenants;
    QString email;
    QStringList privilegeFlags;
    qint64 createdDate = 0;
    QString uid;
    QStringList colors;
    QStringList resellerColors;
    std::optional<QString> resellerLogoUrl;
    std::optional<QString> resellerName;
    std::optional<QString> resellerUid;
    QString storagePath;
    std::optional<QString> imageStorageUrl;
    std::optional<IOSConfig> iosConfig;
    std::optional<QString> helpscoutSignature;
    std::optional<QString> tolvaDeviceProfileId;

    static std::optional<UserAccount> decode(const QJsonObject& object, QString* error = nullptr);
    QJsonObject encode() const;
    // The log's text for the account: its e-mail address.
    QString debugDescription() const { return email; }
    // Compares every member, the nested configuration included; an absent list and an empty one
    // are unequal.
    bool operator==(const UserAccount&) const = default;
};

}  // namespace tolva
