/*
 * Wraps one medium for sharing, held as bytes or as a URL, and maps each of the four media types
 * to the identifier string that goes with it.
 */
#include "guestsession/DataItemSource.h"

namespace tolva {

DataItemSource::DataItemSource(std::optional<QByteArray> data, std::optional<QUrl> url, QString uti)
    : data(std::move(data)), url(std::move(url)), uti(std::move(uti)) {}

DataItemSource::Item DataItemSource::placeholderItem() const {
    if (data) return QByteArray();
    return QUrl::fromLocalFile(QStringLiteral("/tmp"));
}

std::optional<DataItemSource::Item> DataItemSource::item(const QString&) const {
    // Bytes win when both were given; with neither, the caller gets nothing, although
    // placeholderItem() still returns a URL.
    if (data) return Item(*data);
    if (url) return Item(*url);
    return std::nullopt;
}

QString DataItemSource::dataTypeIdentifier(const QString&) const { return uti; }

QString typeIdentifier(MimeType type) {
    switch (type) {
    case MimeType::jpg: return QStringLiteral("public.jpeg");
    case MimeType::mp4: return QStringLiteral("public.mpeg-4");
    case MimeType::heic: return QStringLiteral("public.heic");
    case MimeType::png: return QStringLiteral("public.png");
    }
    return {};
}

}  // namespace tolva
