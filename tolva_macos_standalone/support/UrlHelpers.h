#pragma once
#include <QString>
#include <QUrl>
#include <optional>

namespace tolva {

// The address with its host replaced (absent: removed); unchanged when the
// result is not a valid address.
QUrl replacingHost(const QUrl& url, const std::optional<QString>& host);

// The address without its query; the fragment stays.
QUrl removingQuery(const QUrl& url);

// A sibling file: ".../photo.jpg" with "print" gives ".../photo-print.jpg".
// A name without extension still gets the final ".".
QUrl appendingToFilename(const QUrl& url, const QString& suffix);

}  // namespace tolva
