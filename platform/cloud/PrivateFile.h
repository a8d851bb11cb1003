#pragma once
// Small files that only this user may read: written whole (a new file is
// renamed over the old one), mode 0600 from the first byte.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::cloud {

// False when the file could not be written; the old content then stays.
bool writePrivateFile(const QString& path, const QByteArray& bytes);
// Makes the folder and its missing parents, each 0700 whatever the umask;
// the folder itself ends up 0700 (also when it existed with a wider mode).
// False when it cannot be made.
bool makePrivateFolder(const QString& path);
// Narrows an existing file to 0600; a missing file is fine.
void tightenPrivateFile(const QString& path);
// Narrows a folder to 0700 and everything below it to 0700 (folders) or
// 0600 (files); links are not followed.
void tightenPrivateTree(const QString& path);
// Absent when the file is missing or larger than maxBytes.
std::optional<QByteArray> readPrivateFile(const QString& path, qint64 maxBytes = 4 * 1024 * 1024);

}  // namespace platform::cloud
