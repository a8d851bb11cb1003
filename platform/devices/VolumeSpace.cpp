/*
 * Reports a volume's free bytes from the filesystem, unless script() has set an answer; a mutex
 * guards that answer.
 */
#include "platform/devices/VolumeSpace.h"

#include <QDir>
#include <QMutex>
#include <QStorageInfo>

namespace platform {
namespace {
QMutex lock;
// Outer none asks the filesystem; an inner none scripts a volume that cannot be read.
std::optional<std::optional<qint64>> scripted;
}  // namespace

std::optional<qint64> VolumeSpace::availableBytes(const QString& path) {
    {
        QMutexLocker locker(&lock);
        if (scripted) return *scripted;
    }
    if (path.isEmpty() || !QDir().mkpath(path)) return std::nullopt;
    QStorageInfo info(path);
    if (!info.isValid() || !info.isReady()) return std::nullopt;
    return info.bytesAvailable();
}

void VolumeSpace::script(std::optional<std::optional<qint64>> answer) {
    QMutexLocker locker(&lock);
    scripted = answer;
}

}  // namespace platform
