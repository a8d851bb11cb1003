/*
 * Writes log lines to standard output and to a file in the documents folder that later runs go on
 * appending to. A write takes the lock, opens the file if none is open, prints the line and
 * appends it. Opening writes a header describing the build, the device and the screen, and only
 * then sets the stream together with the URL that the preview methods read. A reset closes and
 * deletes the file, so the next write starts a new one.
 */
#include "support/LoggingStreamHolder.h"

#include "platform/foundation/Folders.h"
#include "support/BundleInfo.h"
#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // Without the flush a crash could lose lines still in stdout's buffer.
    std::fflush(stdout);
}

// Swift-like text of a floating-point number: 1440 prints as "1440.0".
QString floatText(double v) {
    QString s = QString::number(v, 'g', 15);
    // Texts such as 1e+20, inf and nan stay as they are, since ".0" after them would not read as a
    // number.
    if (!s.contains('.') && !s.contains('e') && !s.contains("inf") && !s.contains("nan")) s += ".0";
    return s;
}

QString deviceModelName() {
    QFile f("/sys/class/dmi/id/product_name");
    if (f.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(f.readAll()).trimmed();
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("PC");
}

QString logHeader() {
    const qint64 memory = static_cast<qint64>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    double width = 0, height = 0;
    // QScreen needs a QGuiApplication; without one the header shows 0.0x0.0.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->geometry().width();
            height = screen->geometry().height();
        }
    }
    return QStringLiteral("BUILD=") + appBuildString() + ", " + deviceModelName() +
           " running " + QSysInfo::productType() + " " + QSysInfo::productVersion() + " on " +
           deviceModelIdentifier() + ", mem=" + QString::number(memory) + " screen.bounds=" + floatText(width) + "x" +
           floatText(height);
}

// Writes a whole new file atomically, readable by its user only.
bool writeNewFile(const QString& path, const QByteArray& bytes) {
    // The temporary file is in the same folder, as rename replaces a file atomically only within
    // one file system.
    const QByteArray tmp = QFile::encodeName(path + ".new");
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data is synchronised before the rename, so that a crash does not leave the final name on
    // a half-written file.
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

}  // namespace

void LoggingStreamHolder::LogOutputStream::write(const QByteArray& bytes) const {
    if (writeAll(handle, bytes)) ::fsync(handle);
}

LoggingStreamHolder& LoggingStreamHolder::shared() {
    static LoggingStreamHolder* holder = new LoggingStreamHolder();  // kept for the run
    return *holder;
}

int LoggingStreamHolder::numberOfPreviewItems() const {
    std::lock_guard lock(mutex_);
    return url_ ? 1 : 0;
}

std::optional<QUrl> LoggingStreamHolder::previewItem(int index) const {
    std::lock_guard lock(mutex_);
    if (index != 0 || !url_) return std::nullopt;
    return url_;
}

// The caller holds mutex_. Each early return leaves wlogStream_ empty, so the next line tries
// again.
void LoggingStreamHolder::openLocked() {
    const QString header = logHeader();
    printLine("**** DEBUG LOGGING TO FILE ***** Creating/Opening debug-log.txt");
    const QString folder = platform::Folders::documents();
    if (folder.isEmpty()) return;  // standard output only; tried again on the next line
    const QString path = QDir(folder).filePath(logFileName);
    const QByteArray native = QFile::encodeName(path);
    const bool existed = ::access(native.constData(), F_OK) == 0;
    if (!existed && !writeNewFile(path, "START " + header.toUtf8() + "\n\n")) return;
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    // Readable by its user only, whatever mode an earlier file had.
    ::fchmod(fd, 0600);
    LogOutputStream stream{fd};
    // A new file already has its START header from writeNewFile; an earlier one gets a CONTINUE
    // header after its old lines.
    if (existed) stream.write("\n\nCONTINUE " + header.toUtf8() + "\n\n\n");
    printLine(header.toUtf8());
    wlogStream_ = stream;
    url_ = QUrl::fromLocalFile(path);
}

void LoggingStreamHolder::write(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(mutex_);
    if (!wlogStream_) openLocked();
    printLine(bytes);
    // One write per line, so a line is never split by another thread's.
    if (wlogStream_) wlogStream_->write(bytes + '\n');
}

void LoggingStreamHolder::reset() {
    std::lock_guard lock(mutex_);
    // LogOutputStream has no destructor that closes the descriptor, so it must be closed before
    // the stream is dropped.
    if (wlogStream_) ::close(wlogStream_->handle);
    wlogStream_.reset();
    url_.reset();
    const QString folder = platform::Folders::documents();
    if (!folder.isEmpty()) QFile::remove(QDir(folder).filePath(logFileName));
}

}  // namespace tolva
