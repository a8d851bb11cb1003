// mDNS browsing through Avahi: an avahi-daemon with its own dbus-daemon,
// inside a network namespace and a private mount namespace (tmpfs over
// /run/avahi-daemon), publishing a "_ptp._tcp" service with a TXT record.
// Needs root, dbus-daemon and avahi-daemon; skipped without.

#include "NetnsSupport.h"

#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace TarnwellCore;

namespace {

class AvahiInNamespace {
public:
    explicit AvahiInNamespace(const netns::Namespace& ns) {
        if (QStandardPaths::findExecutable("avahi-daemon").isEmpty() ||
            QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
            QStandardPaths::findExecutable("avahi-publish-service").isEmpty() ||
            QStandardPaths::findExecutable("unshare").isEmpty())
            return;
        socket_ = dir_.filePath("system_bus_socket");
        address_ = "unix:path=" + socket_;
        writeFile("bus.conf", "<busconfig><type>system</type><listen>" + address_.toUtf8() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                  "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow receive_sender=\"*\"/></policy></busconfig>");
        writeFile("avahi.conf", "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-workstation=no\n");
        dbus_.start("ip", {"netns", "exec", ns.name(), "dbus-daemon", "--nofork", "--config-file=" + dir_.filePath("bus.conf")});
        if (!dbus_.waitForStarted() || !waitFor([&] { return QFile::exists(socket_); })) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
        avahi_.setProcessEnvironment(env);
        avahi_.setProcessChannelMode(QProcess::MergedChannels);
        avahi_.start("unshare", {"-m", "sh", "-c",
                                 "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec ip netns exec " +
                                     ns.name() + " avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                                     dir_.filePath("avahi.conf")});
        started_ = avahi_.waitForStarted();
    }
    ~AvahiInNamespace() {
        for (QProcess* p : {&publisher_, &avahi_, &dbus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished(2000);
        }
    }
    bool started() const { return started_; }
    const QString& busAddress() const { return address_; }
    QString output() { return QString::fromLocal8Bit(avahi_.readAll()); }

    // Started again while it exits at once (the daemon not yet on its bus).
    void keepPublishing(const QStringList& args) {
        if (publisher_.state() != QProcess::NotRunning) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
        publisher_.setProcessEnvironment(env);
        publisher_.start("avahi-publish-service", args);
        publisher_.waitForStarted();
    }

private:
    template <class F>
    static bool waitFor(F f) {
        return testsupport::spinUntil(f, 5000);
    }
    void writeFile(const QString& name, const QByteArray& text) {
        QFile f(dir_.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    QTemporaryDir dir_;
    QString socket_, address_;
    QProcess dbus_, avahi_, publisher_;
    bool started_ = false;
};

}  // namespace

TEST(MDNSBrowsing, FindsAndResolvesAPTPServiceWithItsTXTRecord) {
    netns::Namespace ns("twlmdns");
    if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
    ASSERT_TRUE(netns::ip(ns.name(), {"link add mdns0 type veth peer name mdns1", "addr add 10.98.0.1/24 dev mdns0",
                                      "addr add 10.98.0.2/24 dev mdns1", "link set mdns0 up", "link set mdns1 up"}));
    AvahiInNamespace avahi(ns);
    if (!avahi.started()) GTEST_SKIP() << "avahi-daemon or dbus-daemon cannot run here";
    // The library asks the system bus: this process's is the namespace's.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress().toUtf8());
    const QStringList service{"EOS R5", "_ptp._tcp", "15740",
                              QString::fromLatin1(ProjectVendorValues::canonMDNSManufacturerKey) + "=Canon Inc.",
                              "tn=EOS R5"};

    std::shared_ptr<TWLMDNSService> found;
    bool failed = false;
    TWLMDNSBrowser browser;
    // The daemon needs a moment to come up and announce; browse until it is seen.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            if (found) return true;
            avahi.keepPublishing(service);
            if (failed || !browser.property("started").toBool()) {
                failed = false;
                browser.setProperty("started", true);
                browser.browse(
                    "_ptp._tcp",
                    [&](const std::shared_ptr<TWLMDNSService>& s, bool) {
                        if (s && s->name == "EOS R5") found = s;
                    },
                    [&] { failed = true; });
            }
            return false;
        },
        30000))
        << avahi.output().toStdString();
    browser.stop();

    std::optional<bool> resolved;
    TWLMDNSBrowser::resolve(found, 2000, [&](bool ok) { resolved = ok; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved.has_value(); }, 5000));
    ASSERT_TRUE(*resolved);
    EXPECT_EQ(found->port, 15740);
    EXPECT_FALSE(found->hostName.isEmpty());
    EXPECT_EQ(found->txtDictionary().value(ProjectVendorValues::canonMDNSManufacturerKey), "Canon Inc.");
    EXPECT_TRUE(TWLCanonMDNSFilter().serviceMatchesFilter(*found));
}
