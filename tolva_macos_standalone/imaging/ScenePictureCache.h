#pragma once
// Scene pictures decoded from their files and turned upright, kept for the
// current context so that each scene's file is decoded once while it stays
// the same (same path, modification time and size). A few pictures are
// kept, the least recently used dropped first. Any thread may use it.

#include <QImage>
#include <QString>
#include <optional>

namespace tolva {

// The upright picture of the file at path; none when it cannot be read or
// is no picture.
std::optional<QImage> uprightScenePicture(const QString& path);

}  // namespace tolva
