/*
 * Turns one listed item into the files that can be fetched for it, and sorts addresses into image
 * and video types by extension. parseDIDLItem first checks the item's attributes and children,
 * then maps each profile name to an address, and finally builds a file entry for each original it
 * finds. A failed check returns a result without files instead of an error.
 */
#include "TarnwellCore/Panasonic/PanasonicDIDLItem.h"

#include <map>

namespace TarnwellCore {

namespace {

// The extension of the last path component, as written.
QString rawPathExtension(const QUrl& url) {
    const QString path = url.path();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    // "P1000123.JPG" gives "JPG"; a name without a dot, or ending in one, gives an empty string.
    return dot < 0 ? QString() : last.mid(dot + 1);
}

}  // namespace

QString pathExtension(const QUrl& url) { return rawPathExtension(url).trimmed(); }

bool isKnownImageType(const QUrl& url) {
    static const QStringList known{QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("rw2"), QStringLiteral("raw")};
    return known.contains(pathExtension(url).toLower());
}

bool isKnownVideoType(const QUrl& url) {
    static const QStringList known{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mts")};
    return known.contains(pathExtension(url).toLower());
}

PanasonicDIDLParse parseDIDLItem(const TWLXMLElement& item) {
    using namespace PanasonicContent;
    PanasonicDIDLParse result;
    const auto id = item.attribute("id");
    if (!id) return result;
    bool ok = false;
    const int restricted = item.attribute("restricted").value_or(QString()).toInt(&ok);
    // Only a number equal to 0 passes. A missing attribute becomes an empty string, fails to
    // convert and rejects the item.
    if (!ok || restricted != 0) return result;
    const TWLXMLElement titleElement = item.firstChild("title");
    const QString title = titleElement ? titleElement.text() : QString();
    if (title.isEmpty()) return result;
    const TWLXMLElement writeStatus = item.firstChild("writeStatus");
    if (!writeStatus) return result;
    // Any text other than exactly "WRITABLE" marks the files as protected.
    const bool isProtected = writeStatus.text() != QLatin1String("WRITABLE");

    // Profile name to address; only the maker's parameter, as a piece of its own, names one.
    std::map<QString, QUrl> resources;
    for (const TWLXMLElement& res : item.children("res")) {
        const QUrl url(res.text(), QUrl::StrictMode);
        const auto info = res.attribute("protocolInfo");
        if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty() || !info || info->isEmpty()) continue;
        for (const QString& piece : info->split(QLatin1Char(';'))) {
            const QStringList parts = piece.split(QLatin1Char('='));
            // From "http-get:*:image/jpeg:*;PANASONIC.COM_PN=CAM_ORG" the second piece stores the
            // address under CAM_ORG. A later element with the same profile replaces the earlier
            // one.
            if (parts.size() == 2 && parts[0] == QLatin1String(profileParameter)) resources[parts[1]] = url;
        }
    }
    const auto find = [&](const char* profile) -> std::optional<QUrl> {
        const auto it = resources.find(QLatin1String(profile));
        return it == resources.end() ? std::nullopt : std::optional(it->second);
    };
    const auto thumbnail = find(thumbnailProfile), preview = find(previewProfile);
    // Both smaller pictures are required, since each file entry carries their addresses.
    if (!thumbnail || !preview) return result;

    QList<PanasonicDIDLFile> files;
    const auto add = [&](const QUrl& url, const char* suffix) {
        QString extension = pathExtension(url);
        // Only the displayed name changes; the address keeps its own extension.
        if (extension.compare(QLatin1String("RAW"), Qt::CaseInsensitive) == 0) extension = QStringLiteral("RW2");
        files.append({*id + QLatin1String(suffix), *id, title, title + QLatin1Char('.') + extension, isProtected, *thumbnail,
                      *preview, url});
    };
    const auto raw = find(rawProfile);
    // Compares the untrimmed extension and its case, so "jpg" does not match. The RAW entry is
    // then left out, while the JPEG entries can still be added.
    result.hasInaccessibleImage = raw && rawPathExtension(*raw) == QLatin1String("JPG");
    if (raw && !result.hasInaccessibleImage) add(*raw, "-raw");
    if (const auto rawJpeg = find(rawJpegProfile)) add(*rawJpeg, "-raw-jpeg");
    if (const auto jpeg = find(jpegProfile)) add(*jpeg, "-jpeg");
    // An empty list is never returned; files stays unset instead, though hasInaccessibleImage may
    // still be true.
    if (!files.isEmpty()) result.files = files;
    return result;
}

}  // namespace TarnwellCore
