#pragma once
// One medium handed to the share sheet with an explicit type identifier:
// its bytes or the URL of a local file holding it.

#include "support/MimeType.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

namespace tolva {

class DataItemSource {
public:
    using Item = std::variant<QByteArray, QUrl>;

    DataItemSource(std::optional<QByteArray> data, std::optional<QUrl> url, QString uti);
    DataItemSource() = delete;

    // An empty buffer with bytes, else the file URL of "/tmp".
    Item placeholderItem() const;
    // The bytes, else the URL, else nothing; the same for every activity.
    std::optional<Item> item(const QString& activityType) const;
    QString dataTypeIdentifier(const QString& activityType) const;

    const std::optional<QByteArray> data;
    const std::optional<QUrl> url;
    const QString uti;
};

// "public.jpeg", "public.mpeg-4", "public.heic", "public.png".
QString typeIdentifier(MimeType type);

}  // namespace tolva
