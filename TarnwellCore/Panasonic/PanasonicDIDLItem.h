#pragma once
// The pictures a Panasonic camera lists as ContentDirectory objects: one
// DIDL-Lite "item" element gives up to three files (the RAW file, the JPEG
// beside it and the full-size JPEG), told apart by the maker's own profile
// parameter of each "res" element's protocolInfo.

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace TarnwellCore {

namespace PanasonicContent {
// The maker's namespace of the Browse request ("pana:X_FromCP").
inline constexpr const char* panaNamespace = "urn:schemas-panasonic-com:pana";
// The maker's profile-name parameter of a protocolInfo, and its values.
inline constexpr const char* profileParameter = "PANASONIC.COM_PN";
inline constexpr const char* thumbnailProfile = "CAM_TN";
inline constexpr const char* previewProfile = "CAM_LRGTN";
inline constexpr const char* rawProfile = "CAM_RAW";
inline constexpr const char* rawJpegProfile = "CAM_RAW_JPG";
inline constexpr const char* jpegProfile = "CAM_ORG";
}  // namespace PanasonicContent

// One file of a listed picture.
struct PanasonicDIDLFile {
    QString handle;           // object id + "-raw", "-raw-jpeg" or "-jpeg"
    QString originalImageId;  // the object id, shared by the files of one picture
    QString title;
    QString name;  // title + "." + extension; a ".RAW" file is named ".RW2"
    bool isProtected = true;
    QUrl thumbnailUrl, previewUrl, originalUrl;
};

struct PanasonicDIDLParse {
    std::optional<QList<PanasonicDIDLFile>> files;  // none when the element gives none
    // The RAW file is listed with a ".JPG" address: it cannot be fetched.
    bool hasInaccessibleImage = false;
};

PanasonicDIDLParse parseDIDLItem(const TWLXMLElement& item);

// The trimmed path extension of an address.
QString pathExtension(const QUrl& url);
bool isKnownImageType(const QUrl& url);
bool isKnownVideoType(const QUrl& url);

}  // namespace TarnwellCore
