/*
 * Maps the operator's account and its nested configuration between JSON and the structs. Decoding
 * runs every read on one StrictJsonReader and ends in finish(), which returns either the record or
 * the first error. Encoding always writes the required members and adds optional ones only when
 * they hold a value. A reader member and its encode line must use the same key, or a stored
 * account would not decode again.
 */
#include "backend/UserAccount.h"

#include "backend/StrictJsonReader.h"

#include <QJsonArray>

namespace tolva {

namespace {

// Leaves the key out when there is no value, which the reader takes as absent. A present zero,
// false or empty string is still written.
template <class V>
void putIfPresent(QJsonObject& o, const char* key, const std::optional<V>& value) {
    if (value) o.insert(key, *value);
}

// String lists need their own overload because they must first become a JSON array. As a
// non-template it is preferred over the template for this type.
void putIfPresent(QJsonObject& o, const char* key, const std::optional<QStringList>& value) {
    if (value) o.insert(key, QJsonArray::fromStringList(*value));
}

// Must come after the last read, since a failure only shows in the reader's state. A half-filled
// record is thus never handed out.
template <class R>
std::optional<R> finish(const StrictJsonReader& r, R record, QString* error) {
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return record;
}

}  // namespace

std::optional<UserAccount::IOSConfig> UserAccount::IOSConfig::decode(const QJsonObject& object, QString* error) {
    StrictJsonReader r(object);
    IOSConfig c;
    // The one required member; the configuration fails without it, whatever else it holds.
    c.minimumVersion = r.integer("minimumVersion");
    c.videoAverageBitrate = r.optInteger("videoAverageBitrate");
    c.videoMaxExportMb = r.optInteger("videoMaxExportMb");
    c.videoExportBitrate = r.optInteger("videoExportBitrate");
    c.motionReportingEnabled = r.optBool("motionReportingEnabled");
    c.motionReportingStopAfterSec = r.optInteger("motionReportingStopAfterSec");
    c.motionReportingNegativeWindowSec = r.optInteger("motionReportingNegativeWindowSec");
    c.currentVersion = r.optInteger("currentVersion");
    c.aiPhotoBuildNumber = r.optInteger("aiPhotoBuildNumber");
    c.aiPhotoUidWhitelist = r.optStringList("aiPhotoUidWhitelist");
    return finish(r, c, error);
}

QJsonObject UserAccount::IOSConfig::encode() const {
    QJsonObject o{{"minimumVersion", minimumVersion}};
    putIfPresent(o, "videoAverageBitrate", videoAverageBitrate);
    putIfPresent(o, "videoMaxExportMb", videoMaxExportMb);
    putIfPresent(o, "videoExportBitrate", videoExportBitrate);
    putIfPresent(o, "motionReportingEnabled", motionReportingEnabled);
    putIfPresent(o, "motionReportingStopAfterSec", motionReportingStopAfterSec);
    putIfPresent(o, "motionReportingNegativeWindowSec", motionReportingNegativeWindowSec);
    putIfPresent(o, "currentVersion", currentVersion);
    putIfPresent(o, "aiPhotoBuildNumber", aiPhotoBuildNumber);
    putIfPresent(o, "aiPhotoUidWhitelist", aiPhotoUidWhitelist);
    return o;
}

std::optional<UserAccount> UserAccount::decode(const QJsonObject& object, QString* error) {
    StrictJsonReader r(object);
    UserAccount a;
    // Read first, so a bad tenant entry is reported ahead of any other problem in the account.
    a.brismereTenants = r.optRecordList<BrismereTenant>("brismereTenants");
    a.email = r.string("email");
    // Required lists may be empty but not missing: [] decodes, while a missing or null member
    // fails the account.
    a.privilegeFlags = r.stringList("privilegeFlags");
    a.createdDate = r.integer("createdDate");
    a.uid = r.string("uid");
    a.colors = r.stringList("colors");
    a.resellerColors = r.stringList("resellerColors");
    a.resellerLogoUrl = r.optString("resellerLogoUrl");
    a.resellerName = r.optString("resellerName");
    a.resellerUid = r.optString("resellerUid");
    a.storagePath = r.string("storagePath");
    a.imageStorageUrl = r.optString("imageStorageUrl");
    // Optional as a whole but strict inside: without the member the account decodes, yet an empty
    // object fails it with "iosConfig: minimumVersion: required member missing or null".
    a.iosConfig = r.optRecord<IOSConfig>("iosConfig");
    a.helpscoutSignature = r.optString("helpscoutSignature");
    a.tolvaDeviceProfileId = r.optString("tolvaDeviceProfileId");
    return finish(r, a, error);
}

QJsonObject UserAccount::encode() const {
    // Written even when empty, because decode fails if one of these members is missing.
    QJsonObject o{
        {"email", email},
        {"privilegeFlags", QJsonArray::fromStringList(privilegeFlags)},
        {"createdDate", createdDate},
        {"uid", uid},
        {"colors", QJsonArray::fromStringList(colors)},
        {"resellerColors", QJsonArray::fromStringList(resellerColors)},
        {"storagePath", storagePath},
    };
    // Present but empty gives [], so "no tenants" and "not told" stay distinct.
    if (brismereTenants) {
        QJsonArray tenants;
        for (const auto& t : *brismereTenants) tenants.append(t.encode());
        o.insert("brismereTenants", tenants);
    }
    putIfPresent(o, "resellerLogoUrl", resellerLogoUrl);
    putIfPresent(o, "resellerName", resellerName);
    putIfPresent(o, "resellerUid", resellerUid);
    putIfPresent(o, "imageStorageUrl", imageStorageUrl);
    if (iosConfig) o.insert("iosConfig", iosConfig->encode());
    putIfPresent(o, "helpscoutSignature", helpscoutSignature);
    putIfPresent(o, "tolvaDeviceProfileId", tolvaDeviceProfileId);
    return o;
}

}  // namespace tolva
