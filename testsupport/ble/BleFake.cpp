#include "testsupport/ble/BleFake.h"

#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace testsupport {

namespace {

// The process's private system bus, started before main().
struct PrivateSystemBus {
    // Stays 0 until the daemon has reported both its address and its pid, so a positive value
    // means the bus was started.
    pid_t pid = 0;
    std::string configPath;

    // A step that fails returns early and leaves pid at 0; the binary still runs, and BleFake
    // reports the missing bus through error().
    PrivateSystemBus() {
        ::setenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66", 1);
        // A writable array, because mkdtemp() replaces the X's in place.
        char dir[] = "/tmp/tolva-ble-bus-XXXXXX";
        if (!::mkdtemp(dir)) return;
        configPath = std::string(dir) + "/bus.conf";
        const std::string config =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
            "<busconfig><type>system</type><listen>unix:dir=" + std::string(dir) + "</listen>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
            "<allow user=\"*\"/></policy></busconfig>";
        if (FILE* f = std::fopen(configPath.c_str(), "w")) {
            std::fputs(config.c_str(), f);
            std::fclose(f);
        } else {
            return;
        }
        // Address and pid both go to descriptor 1, the pipe read below, one line each. With --fork
        // the launching process exits and the daemon lives on, so the pid has to come from this
        // output.
        const std::string command = "dbus-daemon --config-file=" + configPath + " --print-address=1 --print-pid=1 --fork";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return;
        char address[512] = {0};
        char pidText[64] = {0};
        const bool ok = std::fgets(address, sizeof address, p) && std::fgets(pidText, sizeof pidText, p);
        ::pclose(p);
        if (!ok) return;
        // fgets() keeps the line end, which would otherwise become part of the bus address.
        std::string a(address);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
        pid = static_cast<pid_t>(std::atoi(pidText));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", a.c_str(), 1);
    }
    ~PrivateSystemBus() {
        // The guard matters: kill() with pid 0 would signal this process's whole group.
        if (pid > 0) ::kill(pid, SIGTERM);
        if (!configPath.empty()) {
            ::unlink(configPath.c_str());
            ::rmdir(configPath.substr(0, configPath.rfind('/')).c_str());
        }
    }
};

PrivateSystemBus privateSystemBus;

}  // namespace

// Failures do not throw: they set error_ and leave ready_ false, after which send() refuses every
// command.
BleFake::BleFake() : process_(std::make_unique<QProcess>()) {
    if (privateSystemBus.pid <= 0) {
        error_ = QStringLiteral("no private system bus (dbus-daemon)");
        return;
    }
    // Keeps Python's messages on stderr out of the replies on stdout; they are added to the error
    // text if the start fails.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TOLVA_BLUEZ_FAKE_SCRIPT)});
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("python3 did not start");
        return;
    }
    const QDeadlineTimer deadline(15000);
    // Output is gathered because the line may come in pieces, such as "rea" and then "dy\n". The
    // loop ends early if the script has exited, rather than waiting out the 15 seconds.
    while (!pending_.contains("ready\n") && !deadline.hasExpired()) {
        if (process_->waitForReadyRead(int(deadline.remainingTime()))) pending_ += process_->readAllStandardOutput();
        else if (process_->state() != QProcess::Running) break;
    }
    if (!pending_.contains("ready\n")) {
        error_ = QStringLiteral("the BlueZ stand-in did not start (state %1, exit %2): ")
                     .arg(int(process_->state()))
                     .arg(process_->exitCode()) +
                 QString::fromLocal8Bit(pending_ + process_->readAllStandardError());
        return;
    }
    pending_.clear();
    ready_ = true;
}

// Closing the channel gives the script end of input and five seconds to exit by itself; after that
// it is killed, and waited for again.
BleFake::~BleFake() {
    if (process_->state() != QProcess::NotRunning) {
        process_->closeWriteChannel();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

// Consumes whole lines and leaves an unfinished one in pending_ for the next call: from "ok\nwrite
// A" it counts one reply and keeps "write A".
void BleFake::readLines() {
    pending_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "ok") {
            ++acks_;
        } else if (words.value(0) == "error") {
            // An error answers a command too; if it were not counted, send() would wait out its
            // ten seconds.
            ++acks_;
            error_ = QString::fromUtf8(line);
        } else if (words.value(0) == "write" && words.size() == 5) {
            // The five words are the keyword, address, characteristic, bytes in hex and type, so
            // "0a01" becomes the two bytes 0x0a and 0x01. Lines with another number of words are
            // ignored.
            writes_.append(Write{QString::fromLatin1(words[1]), QString::fromLatin1(words[2]), QByteArray::fromHex(words[3]),
                                 QString::fromLatin1(words[4])});
        }
    }
}

bool BleFake::send(const QString& line) {
    if (!ready_) return false;
    const int want = acks_ + 1;
    const QString before = error_;
    process_->write(line.toUtf8() + '\n');
    const QDeadlineTimer deadline(10000);
    while (acks_ < want && !deadline.hasExpired()) {
        // Blocks on the pipe itself, so a command needs no running event loop.
        if (!process_->waitForReadyRead(int(deadline.remainingTime()))) break;
        readLines();
    }
    return acks_ >= want && error_ == before;
}

// Fields are separated by single spaces, so an empty name or list is sent as "-" to hold its
// place. A peripheral with address A and the defaults gives "device A - -60 - FFE0
// FFE1:write-without-response+write".
bool BleFake::addPeripheral(const Peripheral& p) {
    QStringList chars;
    for (const auto& [uuid, flags] : p.characteristics) chars << uuid + ':' + flags;
    return send(QStringLiteral("device %1 %2 %3 %4 %5 %6")
                    .arg(p.address, p.name.isEmpty() ? QStringLiteral("-") : p.name)
                    .arg(p.rssi)
                    .arg(p.advertised.isEmpty() ? QStringLiteral("-") : p.advertised.join(','), p.service, chars.join(',')));
}

bool BleFake::setRssi(const QString& address, int rssi) { return send(QStringLiteral("rssi %1 %2").arg(address).arg(rssi)); }
bool BleFake::setPowered(bool on) { return send(QStringLiteral("power ") + (on ? "on" : "off")); }
bool BleFake::drop(const QString& address) { return send(QStringLiteral("drop ") + address); }
bool BleFake::failConnect(const QString& address) { return send(QStringLiteral("failconnect ") + address); }

QList<BleFake::Write> BleFake::writes() {
    readLines();
    return writes_;
}

// n counts from the construction of this object, not from the call; each check reads new output
// through writes().
bool BleFake::waitForWrites(int n, int timeoutMs) {
    return spinUntil([&] { return writes().size() >= n; }, timeoutMs);
}

}  // namespace testsupport
