/*
 * Runs a real sshd as a child process for tests. prepare checks the machine and sets up a login
 * user; start picks a port, writes a config, launches sshd and waits for its greeting; stop ends
 * it. The temporary folder, host keys and per-user results are shared by the whole process. start
 * repeats only the machine check, so a test that logs in has to call prepare first.
 */
#include "testsupport/sshd/Sshd.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Returns the exit code, or -1 when the program does not start, crashes or runs past ten seconds.
// Closing the write channel gives it end of input, which chpasswd waits for.
int run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Created on first use and removed with its contents at exit, so key and config paths are good
// only within this process.
QTemporaryDir& folder() {
    static QTemporaryDir dir(
        (qEnvironmentVariableIsSet("TOLVA_TEST_HOME") ? QString::fromLocal8Bit(qgetenv("TOLVA_TEST_HOME")) : QDir::tempPath()) +
        QStringLiteral("/sshd-XXXXXX"));
    return dir;
}

// What keeps any server from running: root, the programs, the host keys.
QString machineReason() {
    static std::once_flag once;
    static QString reason;
    // The checks run once and their result stays, so a failure is not retried. Each return stores
    // the reason and skips the remaining checks.
    std::call_once(once, [] {
        if (geteuid() != 0) return void(reason = QStringLiteral("not root: a test user and sshd need root"));
        if (!QFile::exists(QStringLiteral("/usr/sbin/sshd")) || !QFile::exists(QStringLiteral("/usr/bin/ssh-keygen")))
            return void(reason = QStringLiteral("sshd or ssh-keygen is not installed"));
        if (!folder().isValid()) return void(reason = QStringLiteral("no folder for the server"));
        // sshd builds that use this directory for privilege separation refuse to start when it is
        // missing.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        for (const char* key : {"a", "b"})
            if (run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                           QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                           Sshd::hostKey(QLatin1String(key))}) != 0)
                return void(reason = QStringLiteral("ssh-keygen failed"));
    });
    return reason;
}

}  // namespace

QString Sshd::prepare(const QString& user, const QString& password) {
    if (const QString reason = machineReason(); !reason.isEmpty()) return reason;
    static std::mutex mutex;
    static std::map<QString, QString> users;  // user -> reason it cannot log in
    std::lock_guard lock(mutex);
    // A second call for the same user returns the first result, and a different password is then
    // ignored.
    if (const auto it = users.find(user); it != users.end()) return it->second;
    QString& reason = users[user];
    // id succeeds when the user is left from an earlier run; useradd is then skipped, but the
    // password is still set.
    if (run(QStringLiteral("/usr/bin/id"), {user}) != 0 &&
        run(QStringLiteral("/usr/sbin/useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"), user}) != 0)
        reason = QStringLiteral("the test user cannot be added");
    else if (run(QStringLiteral("/usr/sbin/chpasswd"), {}, (user + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8()) != 0)
        reason = QStringLiteral("the test user's password cannot be set");
    return reason;
}

QString Sshd::hostKey(const QString& name) { return folder().filePath(QStringLiteral("host_") + name); }

Sshd::~Sshd() { stop(); }

bool Sshd::start(const QString& address, const QString& hostKeyPath, bool passwordMethod) {
    if (!machineReason().isEmpty()) return false;
    {
        // Port 0 lets the system choose a free port. The inner block closes the probe, since sshd
        // could not bind the port while it is held.
        QTcpServer probe;
        if (!probe.listen(QHostAddress(address), 0)) return false;
        port_ = probe.serverPort();
    }
    const QString name = QStringLiteral("sshd-%1-%2").arg(address).arg(port_);
    const QString conf = folder().filePath(name + QStringLiteral(".conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // With passwordMethod false the user can still log in with the password, through the
    // keyboard-interactive method and PAM.
    f.write(QStringLiteral("ListenAddress %1\nHostKey %2\nPidFile %3.pid\nUsePAM yes\nPasswordAuthentication %4\n"
                           "KbdInteractiveAuthentication yes\nPubkeyAuthentication no\nAllowTcpForwarding yes\n"
                           "PermitRootLogin no\nStrictModes no\nLogLevel ERROR\n")
                .arg(address, hostKeyPath, folder().filePath(name), passwordMethod ? QStringLiteral("yes") : QStringLiteral("no"))
                .toUtf8());
    f.close();
    // With -D sshd stays in the foreground, so process_ is the daemon itself and stop can end it.
    process_.start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), conf,
                                                      QStringLiteral("-p"), QString::number(port_)});
    if (!process_.waitForStarted(5000)) return false;
    // Until it greets; a bounded number of tries.
    for (int i = 0; i < 100; ++i) {
        // A try lasts at most about 750 ms, so 100 tries end within some 75 seconds; an sshd that
        // has already exited ends the loop early.
        QTcpSocket s;
        s.connectToHost(QHostAddress(address), port_);
        if (s.waitForConnected(200) && s.waitForReadyRead(500) && s.readAll().startsWith("SSH-")) return true;
        if (process_.state() == QProcess::NotRunning) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void Sshd::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // SIGKILL follows if sshd outlives three seconds after SIGTERM; the last wait then collects
    // the process.
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
}

}  // namespace testsupport
