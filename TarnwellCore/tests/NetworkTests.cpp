// Network facts and link watching. The facts that depend on the machine's
// interfaces are checked inside a network namespace that the test makes:
// the test runs its own binary again under `ip netns exec`, so the child
// sees only the namespace's veth links, addresses and routes. No traffic
// leaves the namespace (nothing is sent at all).

#include "NetnsSupport.h"
#include "MainQueueDrain.h"
#include "PtpTestSupport.h"

#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace TarnwellCore;
using Helper = TWLNetworkConfigurationHelper;
using Status = WiFiReachability::ReachabilityStatus;

namespace {

using netns::ip;
using netns::run;

// Runs one disabled test of this binary in a child process, started through
// `prefix` when one is given, with `extra` added to its environment.
void runChildTest(const QString& test, QStringList prefix = {}, const QProcessEnvironment& extra = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TWL_TEST_CHILD", "1");
    env.insert(extra);
    p.setProcessEnvironment(env);
    QStringList command = prefix + QStringList{QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                                               "--gtest_filter=" + test};
    p.start(command.takeFirst(), command);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// A network namespace of this process, removed again with the object.
class NetworkNamespace {
public:
    NetworkNamespace() {
        static int counter = 0;
        name_ = QStringLiteral("twlnet-%1-%2").arg(::getpid()).arg(++counter);
        created_ = run("ip", {"netns", "add", name_}) && run("ip", {"-n", name_, "link", "set", "lo", "up"});
    }
    ~NetworkNamespace() {
        if (created_) run("ip", {"netns", "del", name_});
    }
    bool created() const { return created_; }
    const QString& name() const { return name_; }

    // Runs one disabled test of this binary inside the namespace.
    void runChild(const QString& test) const {
        runChildTest("NetworkNamespaceChild.DISABLED_" + test, {"ip", "netns", "exec", name_});
    }

private:
    QString name_;
    bool created_ = false;
};

#define MAKE_NAMESPACE(ns)                                                           \
    NetworkNamespace ns;                                                             \
    if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be created here"

// cam0 and lan0 are up with addresses (lan0 with two), down0 has an address
// but is down; the veth peers carry no IPv4 address. Two default routes: via
// lan0 (metric 100) and via cam0 (metric 200).
bool buildNetwork(const QString& ns) {
    return ip(ns, {
                      "link add cam0 type veth peer name cam0p",
                      "link add lan0 type veth peer name lan0p",
                      "link add down0 type veth peer name down0p",
                      "addr add 10.77.1.10/24 dev cam0",
                      "addr add 192.168.77.20/24 dev lan0",
                      "addr add 192.168.78.20/16 dev lan0",
                      "addr add 10.77.2.10/24 dev down0",
                      "link set cam0p up",
                      "link set cam0 up",
                      "link set lan0p up",
                      "link set lan0 up",
                      "route add default via 192.168.77.1 dev lan0 metric 100",
                      "route add default via 10.77.1.1 dev cam0 metric 200",
                  });
}

TEST(NetworkConfiguration, FactsInANamespace) {
    MAKE_NAMESPACE(ns);
    ASSERT_TRUE(buildNetwork(ns.name()));
    ns.runChild("Facts");
}

TEST(WiFiReachability, LinkDownAndUpPostOncePerChange) {
    MAKE_NAMESPACE(ns);
    ASSERT_TRUE(ip(ns.name(), {"link add cam0 type veth peer name cam0p", "addr add 10.77.1.10/24 dev cam0",
                               "link set cam0p up", "link set cam0 up"}));
    ns.runChild("LinkToggles");
}

// The children: they run only in a child process of the tests above.

TEST(NetworkNamespaceChild, DISABLED_Facts) {
    ASSERT_TRUE(qEnvironmentVariableIsSet("TWL_TEST_CHILD"));

    EXPECT_EQ(Helper::allInterfaces(), (QStringList{"cam0", "lan0", "lan0"}));
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), QString("lan0"));

    const std::pair<const char*, const char*> routes[] = {
        {"10.77.1.99", "cam0"},       // on cam0's subnet
        {"192.168.77.5", "lan0"},     // on lan0's first subnet
        {"192.168.200.1", "lan0"},    // only on lan0's /16
        {"10.77.2.1", "lan0"},        // down0's subnet: down0 does not count
        {"10.99.0.1", "lan0"},        // nowhere: the suggested interface
        {"not an address", "lan0"},
    };
    for (const auto& [address, interface] : routes)
        EXPECT_EQ(Helper::interfaceForAccessingIPAddress(address), QString(interface)) << address;

    EXPECT_EQ(Helper::ipAddressOfInterface("cam0"), QString("10.77.1.10"));
    EXPECT_EQ(Helper::ipAddressOfInterface("CAM0"), QString("10.77.1.10"));
    EXPECT_EQ(Helper::netmaskOfInterface("cam0"), QString("255.255.255.0"));
    EXPECT_EQ(Helper::ipAddressOfInterface("lan0"), QString("192.168.78.20"));  // the last address wins
    EXPECT_EQ(Helper::netmaskOfInterface("lan0"), QString("255.255.0.0"));
    EXPECT_EQ(Helper::ipAddressOfInterface("down0"), QString("10.77.2.10"));
    EXPECT_EQ(Helper::ipAddressOfInterface("nope0"), std::nullopt);
    EXPECT_EQ(Helper::ipAddressOfInterface(""), std::nullopt);

    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("cam0"), QString("10.77.1.1"));
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("lan0"), QString("192.168.77.1"));
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("CAM0"), std::nullopt);  // exact name only
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("down0"), std::nullopt);
    // A lookup set by the process answers in place of the table, until it is cleared.
    Helper::setGatewayLookup([](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("down0")) return QStringLiteral("127.0.0.1");
        return std::nullopt;
    });
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("cam0"), std::nullopt);
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("down0"), QString("127.0.0.1"));
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface(""), std::nullopt);
    Helper::setGatewayLookup({});
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("cam0"), QString("10.77.1.1"));
    EXPECT_EQ(WiFiReachability::currentPathStatus(), Status::reachable);

    // Without the lan0 route cam0's is the default; without any, the first interface.
    ASSERT_TRUE(ip({}, {"route del default via 192.168.77.1 dev lan0"}));
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), QString("cam0"));
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("lan0"), std::nullopt);
    ASSERT_TRUE(ip({}, {"route del default via 10.77.1.1 dev cam0"}));
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), QString("cam0"));
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface("cam0"), std::nullopt);

    // With every interface down nothing counts.
    ASSERT_TRUE(ip({}, {"link set cam0 down", "link set lan0 down"}));
    EXPECT_EQ(Helper::allInterfaces(), QStringList());
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), QString(Helper::fallbackInterfaceName));
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("10.77.1.99"), QString(Helper::fallbackInterfaceName));
    EXPECT_EQ(WiFiReachability::currentPathStatus(), Status::unreachable);
}

TEST(NetworkNamespaceChild, DISABLED_LinkToggles) {
    ASSERT_TRUE(qEnvironmentVariableIsSet("TWL_TEST_CHILD"));
    const auto reachability = WiFiReachability::reachability();
    ASSERT_EQ(reachability, WiFiReachability::reachability());
    EXPECT_EQ(reachability->status(), Status::reachable);

    QList<Status> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(WiFiReachabilityDidChange, reachability.get(), nullptr,
                                          [&](const platform::Notification& n) {
                                              EXPECT_TRUE(n.userInfo.isEmpty());
                                              posted.append(reachability->status());
                                          });
    ASSERT_TRUE(posted.isEmpty());

    ASSERT_TRUE(ip({}, {"link set cam0 down"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !posted.isEmpty(); }));
    // Changes that leave the state as it is post nothing; the next real change
    // shows that they were seen and passed over.
    ASSERT_TRUE(ip({}, {"addr add 10.77.3.1/24 dev cam0", "link set cam0p down", "link set cam0p up"}));
    ASSERT_TRUE(ip({}, {"link set cam0 up"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return posted.size() >= 2; }));
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(posted, (QList<Status>{Status::unreachable, Status::reachable}));
    center.removeObserver(token);
}

TEST(WiFiReachability, StatusSetterAndSSIDCheck) {
    const auto monitor = WiFiReachability::create();
    EXPECT_NE(monitor, WiFiReachability::reachability());
    int posts = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(WiFiReachability::reachabilityChangedNotificationName(), monitor.get(),
                                          nullptr, [&](const platform::Notification&) { ++posts; });
    const Status now = monitor->status();
    const Status other = now == Status::reachable ? Status::unreachable : Status::reachable;
    monitor->setStatus(now);
    EXPECT_EQ(posts, 0);
    monitor->setStatus(other);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(monitor->status(), other);
    monitor->postNotificationIfSSIDChanged();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(monitor->lastKnownSSID(), std::nullopt);
    center.removeObserver(token);

    EXPECT_EQ(platform::fromRawValue<Status>(1), Status::reachable);
    EXPECT_EQ(platform::fromRawValue<Status>(0), Status::unreachable);
    EXPECT_EQ(platform::fromRawValue<Status>(2), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<Status>(-1), std::nullopt);
}

TEST(NetworkConfiguration, AddressTexts) {
    const std::pair<const char*, quint32> ints[] = {
        {"1.2.3.4", 0x04030201},  {"192.168.122.1", 0x017AA8C0}, {"1.2.3", 0},         {"1.2.3.4.5", 0},
        {"a.b.c.d", 0},           {"", 0},                       {"257.0.0.1", 0x01000001}, {"0.0.0.0", 0},
    };
    for (const auto& [text, value] : ints) EXPECT_EQ(Helper::ipAddressStringToInt(text), value) << text;

    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(15740);
    inet_pton(AF_INET, "192.168.1.7", &in.sin_addr);
    const QByteArray v4(reinterpret_cast<const char*>(&in), sizeof(in));
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    const QByteArray v6(reinterpret_cast<const char*>(&in6), sizeof(in6));
    EXPECT_EQ(Helper::ipv4AddressFromNetServiceData(v4), QString("192.168.1.7"));
    EXPECT_EQ(Helper::ipv4AddressFromNetServiceData(v4.left(8)), QString("192.168.1.7"));
    EXPECT_EQ(Helper::ipv4AddressFromNetServiceData(v4.left(7)), std::nullopt);
    EXPECT_EQ(Helper::ipv4AddressFromNetServiceData(v6), std::nullopt);
    EXPECT_EQ(Helper::ipv4AddressFromNetServiceData({}), std::nullopt);
}

// The Wi-Fi name comes from NetworkManager over the system bus. A child
// process is pointed at no bus at all, then at a bus of the test's own on
// which NetworkManager does not run: neither has a name to give.
TEST(NetworkConfiguration, NoWiFiNameWithoutNetworkManager) {
    QTemporaryDir folder(QDir::tempPath() + "/twl-bus-XXXXXX");
    ASSERT_TRUE(folder.isValid());
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + folder.path() + "/bus"});
    if (!daemon.waitForStarted()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromLocal8Bit(daemon.readLine()).trimmed();

    const std::pair<QString, const char*> buses[] = {{"unix:path=" + folder.path() + "/nobus", "0"}, {address, "1"}};
    for (const auto& [bus, connects] : buses) {
        SCOPED_TRACE(bus.toStdString());
        QProcessEnvironment env;
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        env.insert("TWL_BUS_CONNECTS", connects);
        runChildTest("NetworkChild.DISABLED_NoWiFiName", {}, env);
    }
    daemon.terminate();
    daemon.waitForFinished();
}

TEST(NetworkChild, DISABLED_NoWiFiName) {
    ASSERT_TRUE(qEnvironmentVariableIsSet("TWL_TEST_CHILD"));
    EXPECT_EQ(Helper::ssidOfInterface(QString("wlan0")), std::nullopt);
    EXPECT_EQ(Helper::ssidOfInterface(std::nullopt), std::nullopt);
    EXPECT_EQ(QDBusConnection::systemBus().isConnected(), qgetenv("TWL_BUS_CONNECTS") == "1");
}

}  // namespace
