/*
 * Runs ippeveprinter as a child process and questions it over IPP, with a dbus-daemon and, for
 * advertised printers, an avahi-daemon beside it. The two daemons are shared by the whole process,
 * started on first use and ended by Qt post routines, while a printer owns its process and its
 * spool directory. enterPrivateNetwork() must have succeeded before an advertised printer is
 * constructed; the other constructor needs just the bus. Start-up problems are kept as text and
 * handed upwards until they reach failure(). Kept files are tied to IPP jobs by the number at the
 * start of the file name.
 */
#include "testsupport/printing/IppEvePrinter.h"

#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool entered = false;
// A function-local static is built on first use, so the text is ready for code that runs before
// main, whatever the order of static initialisation. The starting text explains a refusal when
// enterPrivateNetwork() was not called at all.
QString& reason() {
    static QString text = QStringLiteral("the test binary did not ask for a private network");
    return text;
}

// Counts the entries of /proc/self/task, which has one directory per thread, leaving out "." and
// "..". When the directory cannot be opened the result is 0, which the caller's test for exactly 1
// also refuses.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

bool loopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with its loopback interface down. The flags are read first so
    // that the others survive the write, and a failed read skips the write.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

bool waitForPort(int port, int ms) {
    // A try counts once a TCP connection is made, so the printer sees a short connection without a
    // request. The socket is new for each try and closes at its end.
    return spinUntil(
        [&] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            return socket.waitForConnected(200);
        },
        ms);
}

// Asks politely first and kills after five seconds, so a stubborn process holds the caller for
// about seven seconds at most. Calling it for a process that never started or has already ended
// does nothing.
void finish(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

bool installed(const char* tool, QString& failure) {
    // The listed directories take the place of PATH in this search, so a tool in an sbin directory
    // is found even when PATH leaves that out.
    if (!QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty()) return true;
    failure = QString::fromLatin1(tool) + " is not installed";
    return false;
}

// A system bus of the process's own (dbus-daemon), shared by its printers
// and avahi-daemon.
class PrivateBus {
public:
    static PrivateBus& shared() {
        // A failed start is kept as well: later calls get the same instance with its failure and
        // do not try again.
        static PrivateBus* instance = new PrivateBus;  // ended by stop() at exit
        return *instance;
    }
    bool started() const { return started_; }
    const QString& address() const { return address_; }
    const QString& failure() const { return failure_; }
    const QTemporaryDir& dir() const { return dir_; }
    void write(const QString& name, const QByteArray& text) const {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }

private:
    PrivateBus() {
        if (!installed("dbus-daemon", failure_)) return;
        const QString socket = dir_.filePath("system_bus_socket");
        address_ = "unix:path=" + socket;
        // The policy lets any user own any name and send to anyone, so avahi-daemon can claim its
        // name here without a policy file of its own.
        write("bus.conf", "<busconfig><type>system</type><listen>" + address_.toUtf8() +
                              "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                              "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow receive_sender=\"*\"/></policy></busconfig>");
        dbus_.start("dbus-daemon", {"--nofork", "--config-file=" + dir_.filePath("bus.conf")});
        // waitForStarted() tells that the process was launched, not that it listens; the socket
        // file's appearance shows that clients can connect.
        if (!dbus_.waitForStarted() || !spinUntil([&] { return QFile::exists(socket); }, 5000)) {
            failure_ = "dbus-daemon did not start";
            return;
        }
        started_ = true;
        qAddPostRoutine([] { shared().stop(); });
    }
    void stop() { finish(dbus_); }

    QTemporaryDir dir_;
    QProcess dbus_;
    QString address_, failure_;
    bool started_ = false;
};

// avahi-daemon on the private bus, shared by the advertised printers.
class DnsSd {
public:
    static DnsSd& shared() {
        static DnsSd* instance = new DnsSd;  // ended by stop() at exit
        return *instance;
    }
    bool started() const { return started_; }
    const QString& address() const { return PrivateBus::shared().address(); }
    const QString& failure() const { return failure_; }

private:
    DnsSd() {
        // ippeveprinter is looked for here too, because the advertising constructor makes no check
        // of its own. A missing tool is thus reported before a daemon starts.
        for (const char* tool : {"avahi-daemon", "ippeveprinter"})
            if (!installed(tool, failure_)) return;
        const PrivateBus& bus = PrivateBus::shared();
        if (!bus.started()) {
            failure_ = bus.failure();
            return;
        }
        bus.write("avahi.conf", "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-workstation=no\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // libdbus takes the system bus from this variable; without it the daemon would turn to the
        // host's bus.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        avahi_.setProcessEnvironment(env);
        // With the channels merged, the failure text below also holds what the daemon wrote to its
        // standard error.
        avahi_.setProcessChannelMode(QProcess::MergedChannels);
        avahi_.start("avahi-daemon", {"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", bus.dir().filePath("avahi.conf")});
        // A printer that registers before the daemon runs fails its
        // registration (and ippeveprinter then stops).
        if (!avahi_.waitForStarted() || !spinUntil([&] { return avahiRunning(); }, 15000)) {
            failure_ = "avahi-daemon did not start: " + QString::fromLocal8Bit(avahi_.readAll());
            return;
        }
        started_ = true;
        // Qt runs post routines in reverse order of registration. The bus registered its own
        // earlier, so avahi-daemon ends while its bus still runs.
        qAddPostRoutine([] { shared().stop(); });
    }
    bool avahiRunning() {
        // The connection is kept under this name, so repeated polls share one until stop() drops
        // it.
        QDBusConnection bus = QDBusConnection::connectToBus(address(), QStringLiteral("ippeveprinter-fixture"));
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server",
                                                           "GetState");
        // Until the daemon owns its name the bus answers with an error, which counts as not
        // running. One poll blocks for a second at most.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        // AVAHI_SERVER_RUNNING
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toInt() == 2;
    }
    void stop() {
        QDBusConnection::disconnectFromBus(QStringLiteral("ippeveprinter-fixture"));
        finish(avahi_);
    }

    QProcess avahi_;
    QString failure_;
    bool started_ = false;
};

// A port of 127.0.0.1 that nobody listens on just now.
int freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the kernel choose. The probe closes on return, which frees the port for the
    // printer; a result of 0 means that listening failed.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

}  // namespace

// The checks come before unshare() because that step changes the process for good. `entered` is
// set after the last step, so a failure on the way keeps inPrivateNetwork() false and leaves its
// cause in reason().
bool IppEvePrinter::enterPrivateNetwork() {
    if (entered) return true;
    if (geteuid() != 0) {
        reason() = QStringLiteral("private network namespaces need root");
        return false;
    }
    // unshare() moves the calling thread alone. Threads that already exist would stay in the
    // host's namespaces, while those started later inherit the new ones.
    if (threadCount() != 1) {
        reason() = QStringLiteral("the process already runs several threads");
        return false;
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        reason() = QStringLiteral("unshare failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The result is not looked at because the directory may exist already. If it is missing after
    // this, the tmpfs mount below fails and reports it.
    mkdir("/run/avahi-daemon", 0755);
    // Mounts are made private first: where "/" is shared, the tmpfs would otherwise spread to the
    // host's mount namespace and cover its /run/avahi-daemon.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, nullptr) != 0) {
        reason() = QStringLiteral("private mounts failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!loopbackUp()) {
        reason() = QStringLiteral("loopback could not be brought up");
        return false;
    }
    entered = true;
    return true;
}

bool IppEvePrinter::inPrivateNetwork() { return entered; }
const QString& IppEvePrinter::whyNoPrivateNetwork() { return reason(); }

IppEvePrinter::IppEvePrinter(const QString& name, int port) : port_(port) {
    // Tested before DnsSd::shared(), so that no avahi-daemon is started in the host's network.
    if (!entered) {
        failure_ = reason();
        return;
    }
    DnsSd& dnsSd = DnsSd::shared();
    if (!dnsSd.started()) {
        failure_ = dnsSd.failure();
        return;
    }
    start(name, dnsSd.address(), {});
}

IppEvePrinter::IppEvePrinter(const QString& name) {
    if (!installed("ippeveprinter", failure_)) return;
    // Without advertising it still asks for a system bus.
    const PrivateBus& bus = PrivateBus::shared();
    if (!bus.started()) {
        failure_ = bus.failure();
        return;
    }
    // Another process may take the port between the look and the start.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        // A printer from the attempt before may still run without having answered, and a QProcess
        // cannot be started again until it has ended. On the first pass this does nothing.
        finish(process_);
        if ((port_ = freeLoopbackPort()) == 0) continue;
        start(name, bus.address(), {"-r", "off"});
    }
}

void IppEvePrinter::start(const QString& name, const QString& busAddress, const QStringList& extraArguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A colour printer (a colour speed given) lists the photo papers too,
    // 4 x 6 inch among them.
    process_.start("ippeveprinter", QStringList{"-k", "-d", spool_.path(), "-p", QString::number(port_), "-n", "localhost", "-c",
                                                "/bin/true", "-f", "image/jpeg", "-m", "Photo", "-s", "10,10"} +
                                        extraArguments + QStringList{name});
    // The printer registers with the daemon first; it may need a moment.
    running_ = process_.waitForStarted() && waitForPort(port_, 15000) && process_.state() == QProcess::Running;
    // A foreign listener on the port would satisfy waitForPort() too, which is why running_ also
    // requires the process to be alive after it. On failure the output so far moves into the
    // message, and a later output() does not return it again.
    failure_ = running_ ? QString() : "ippeveprinter did not answer: " + output();
}

IppEvePrinter::~IppEvePrinter() { stop(); }

QUrl IppEvePrinter::url() const { return QUrl(QStringLiteral("ipp://localhost:%1/ipp/print").arg(port_)); }

namespace {

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppAnswer = std::unique_ptr<ipp_t, IppDeleter>;

// A request of `operation` to the printer, with the attributes every
// request carries.
ipp_t* newRequest(ipp_op_t operation, const QUrl& printer) {
    // ippNewRequest() itself adds the charset and language, which IPP wants first in the operation
    // group, so the URI and the user follow them. The caller owns the result until it is passed to
    // ask().
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.toString().toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// Sends `request` (taking it) to the printer on `port`: the answer when it
// is a success, else null.
IppAnswer ask(int port, ipp_t* request) {
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) {
        // cupsDoRequest() would have freed the request, but it is not reached on this path.
        ippDelete(request);
        return nullptr;
    }
    IppAnswer response(cupsDoRequest(http, request, "/ipp/print"));  // frees the request
    httpClose(http);
    // The success codes 0 to 2 pass; anything above, such as 0x0406 for a job that is not found,
    // becomes null.
    if (response && ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) response.reset();
    return response;
}

// Kept files begin with their job's number.
int jobOf(const QString& keptFile) { return QFileInfo(keptFile).fileName().section(QLatin1Char('-'), 0, 0).toInt(); }

}  // namespace

std::optional<QSet<int>> IppEvePrinter::unfinishedJobs() const {
    ipp_t* request = newRequest(IPP_OP_GET_JOBS, url());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    const IppAnswer response = ask(port_, request);
    // No value means that the answer is unknown, while an empty set means that no job is open.
    // keptFiles() relies on the difference.
    if (!response) return std::nullopt;
    QSet<int> jobs;
    // The answer holds one job-id per job. ippFindNextAttribute() goes on from the position of the
    // last search in this response, so no other search of it may come between the steps.
    for (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
        jobs.insert(ippGetInteger(a, 0));
    return jobs;
}

std::optional<IppEvePrinter::Paper> IppEvePrinter::paperOf(const QString& keptFile) const {
    static const char* const wanted[] = {"media-col", "media"};
    ipp_t* request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES, url());
    // A kept file named "12-photo.jpg" asks for job 12.
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobOf(keptFile));
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    const IppAnswer response = ask(port_, request);
    if (!response) return std::nullopt;
    Paper paper;
    // IPP_TAG_ZERO accepts any value type, since "media" may come as a keyword or as a name.
    if (ipp_attribute_t* media = ippFindAttribute(response.get(), "media", IPP_TAG_ZERO))
        paper.keyword = QString::fromUtf8(ippGetString(media, 0, nullptr));
    // The size lies two collections deep, and a missing level leaves paper.size unset. For 4 x 6
    // inch paper the dimensions are 10160 and 15240. The collections belong to the response, so
    // they are not freed here.
    if (ipp_attribute_t* col = ippFindAttribute(response.get(), "media-col", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_attribute_t* size = ippFindAttribute(ippGetCollection(col, 0), "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t* dimensions = size ? ippGetCollection(size, 0) : nullptr;
        ipp_attribute_t* x = dimensions ? ippFindAttribute(dimensions, "x-dimension", IPP_TAG_INTEGER) : nullptr;
        ipp_attribute_t* y = dimensions ? ippFindAttribute(dimensions, "y-dimension", IPP_TAG_INTEGER) : nullptr;
        if (x && y) paper.size = QSize(ippGetInteger(x, 0), ippGetInteger(y, 0));
    }
    return paper;
}

QStringList IppEvePrinter::keptFiles() const {
    // A job's file is still being written until the job is done: only done
    // jobs count. The files are listed before the jobs are asked for: a job
    // exists before its file, so a file listed first whose job is not
    // unfinished afterwards is done. A printer that has stopped writes
    // nothing more.
    QStringList listed;
    QDirIterator it(spool_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The print command's output sits beside each document.
        if (!file.endsWith(QLatin1String(".prn"))) listed << file;
    }
    QSet<int> unfinished;
    if (process_.state() == QProcess::Running) {
        const std::optional<QSet<int>> jobs = unfinishedJobs();
        if (!jobs) return {};
        unfinished = *jobs;
    }
    QStringList files;
    for (const QString& file : listed)
        if (!unfinished.contains(jobOf(file))) files << file;
    // Sorted by number, because text order would put job 10 before job 9.
    std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) { return jobOf(a) < jobOf(b); });
    return files;
}

// The spool directory stays until the object is destroyed, so keptFiles() still works afterwards.
// failure_ is left as it was, so a printer that ran and was stopped has running() false and an
// empty failure(). A second call, as from the destructor, does no harm.
void IppEvePrinter::stop() {
    finish(process_);
    running_ = false;
}

// Reading drains the process's buffer, so a call returns what was written since the one before.
QString IppEvePrinter::output() { return QString::fromLocal8Bit(process_.readAll()); }

}  // namespace testsupport
