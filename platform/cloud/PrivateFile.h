#pragma once
// Small files that only this user may read: written whole (a new file is
// renamed over the old one), mode 0600 from the first byte.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::cloud {

// False when the file could not be written; the old content then stays.
bool writePrivateFile(const QString& path, const QByteArray& bytes);
// Absent when the file is missing or larger than maxBytes.
std::optional<QByteArray> readPrivateFile(const QString& path, qint64 maxBytes = 4 * 1024 * 1024);

}  // namespace platform::cloud
