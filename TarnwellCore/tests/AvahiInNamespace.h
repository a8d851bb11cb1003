#pragma once
// An avahi-daemon with its own dbus-daemon inside a network namespace and a
// private mount namespace (tmpfs over /run/avahi-daemon), with publishers of
// services and addresses on it; and browsing it for a "_ptp._tcp" service
// until that service is seen. Needs root, dbus-daemon and avahi-daemon.

#include "NetnsSupport.h"

#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "testsupport/MainLoop.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class AvahiInNamespace {
public:
    explicit AvahiInNamespace(const netns::Namespace& ns) {
        for (const char* program : {"avahi-daemon", "dbus-daemon", "avahi-publish-service", "avahi-publish-address", "unshare"})
            if (QStandardPaths::findExecutable(program).isEmpty()) return;
        socket_ = dir_.filePath("system_bus_socket");
        address_ = "unix:path=" + socket_;
        writeFile("bus.conf", "<busconfig><type>system</type><listen>" + address_.toUtf8() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                  "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow receive_sender=\"*\"/></policy></busconfig>");
        writeFile("avahi.conf", "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-workstation=no\n");
        dbus_.start("ip", {"netns", "exec", ns.name(), "dbus-daemon", "--nofork", "--config-file=" + dir_.filePath("bus.conf")});
        if (!dbus_.waitForStarted() || !testsupport::spinUntil([&] { return QFile::exists(socket_); }, 5000)) return;
        avahi_.setProcessEnvironment(busEnvironment());
        avahi_.setProcessChannelMode(QProcess::MergedChannels);
        avahi_.start("unshare", {"-m", "sh", "-c",
                                 "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec ip netns exec " +
                                     ns.name() + " avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                                     dir_.filePath("avahi.conf")});
        started_ = avahi_.waitForStarted();
    }
    ~AvahiInNamespace() {
        if (busSet_) {
            if (oldBus_.isNull()) qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            else qputenv("DBUS_SYSTEM_BUS_ADDRESS", oldBus_);
        }
        for (QProcess* p : {&addressPublisher_, &publisher_, &avahi_, &dbus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished(2000);
        }
    }
    AvahiInNamespace(const AvahiInNamespace&) = delete;
    AvahiInNamespace& operator=(const AvahiInNamespace&) = delete;

    bool started() const { return started_; }
    const QString& busAddress() const { return address_; }
    // The library asks the system bus: this process's is the daemon's until
    // this object ends.
    void becomeSystemBus() {
        if (!busSet_) oldBus_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        busSet_ = true;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    }
    QString output() { return QString::fromLocal8Bit(avahi_.readAll()); }

    // Each is started again while it exits at once (the daemon not yet on its bus).
    void keepPublishing(const QStringList& serviceArgs) { keepRunning(publisher_, "avahi-publish-service", serviceArgs); }
    // A host name's address record, without the reverse entry.
    void keepPublishingAddress(const QString& hostName, const QString& address) {
        keepRunning(addressPublisher_, "avahi-publish-address", {"-R", hostName, address});
    }

    // Browses "_ptp._tcp" until the service of this name is seen (the daemon
    // needs a moment to come up and announce); `publish` runs on each turn.
    std::shared_ptr<TarnwellCore::TWLMDNSService> browseFor(const QString& name, const std::function<void()>& publish) {
        std::shared_ptr<TarnwellCore::TWLMDNSService> found;
        bool failed = false;
        bool browsing = false;
        TarnwellCore::TWLMDNSBrowser browser;
        testsupport::spinUntil(
            [&] {
                if (found) return true;
                publish();
                if (failed || !browsing) {
                    failed = false;
                    browsing = true;
                    browser.browse(
                        "_ptp._tcp",
                        [&](const std::shared_ptr<TarnwellCore::TWLMDNSService>& s, bool) {
                            if (s && s->name == name) found = s;
                        },
                        [&] { failed = true; });
                }
                return false;
            },
            30000);
        browser.stop();
        return found;
    }

private:
    QProcessEnvironment busEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
        return env;
    }
    void keepRunning(QProcess& process, const QString& program, const QStringList& args) {
        if (process.state() != QProcess::NotRunning) return;
        process.setProcessEnvironment(busEnvironment());
        process.start(program, args);
        process.waitForStarted();
    }
    void writeFile(const QString& name, const QByteArray& text) {
        QFile f(dir_.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    QTemporaryDir dir_;
    QString socket_, address_;
    QProcess dbus_, avahi_, publisher_, addressPublisher_;
    bool started_ = false;
    bool busSet_ = false;
    QByteArray oldBus_;
};
