#pragma once
// A process's resident memory from /proc/<pid>/status (this process's by
// default), and a reset of its peak, for tests and benchmarks that bound
// what a load costs.

#include <QByteArray>
#include <QFile>

namespace testsupport {

// A file of /proc about the process (0: this one).
inline QString procFile(qint64 pid, const char* name) {
    return pid ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)) : QStringLiteral("/proc/self/%1").arg(QLatin1String(name));
}

// A "VmRSS:" or "VmHWM:" (peak) figure in bytes; -1 where it cannot be read.
inline qint64 processMemory(const char* field, qint64 pid = 0) {
    QFile status(procFile(pid, "status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts "VmHWM:" again from the present resident memory.
inline bool resetPeakMemory(qint64 pid = 0) {
    QFile clear(procFile(pid, "clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace testsupport
