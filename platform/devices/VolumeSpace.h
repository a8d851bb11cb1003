#pragma once
// Free space of the volume that holds a folder, as the filesystem reports it
// to an unprivileged program. Tests script the answer.

#include <QString>
#include <optional>

namespace platform {

class VolumeSpace {
public:
    // Bytes available to this program on the volume of `path` (created when
    // missing); none when the volume cannot be read.
    static std::optional<qint64> availableBytes(const QString& path);
    // Replaces the filesystem's answer (none: back to the filesystem).
    static void script(std::optional<std::optional<qint64>> answer);
    VolumeSpace() = delete;
};

}  // namespace platform
