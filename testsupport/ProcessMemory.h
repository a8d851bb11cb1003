#pragma once
// The process's resident memory from /proc/self/status, and a reset of its
// peak, for tests and benchmarks that bound what a load costs.

#include <QByteArray>
#include <QFile>

namespace testsupport {

// A "VmRSS:" or "VmHWM:" (peak) figure in bytes; -1 where it cannot be read.
inline qint64 processMemory(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts "VmHWM:" again from the present resident memory.
inline bool resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace testsupport
