/*
 * Answers questions about the IPv4 setup of the machine from three sources: getifaddrs for
 * addresses and netmasks, /proc/net/route for routes and gateways, and NetworkManager over D-Bus
 * for the Wi-Fi name. Choosing an interface for an address builds on the simpler lookups: the
 * subnet match asks for each interface's address and netmask, and falls back to the default route
 * when nothing matches. The only state kept between calls is the replaceable gateway lookup, which
 * a mutex guards. Addresses compared as numbers are in network byte order, or its little-endian
 * equivalent, with the first octet lowest.
 */
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace TarnwellCore {

namespace {

// Frees the whole list at once, so no ifaddrs entry, name or address taken from it may be used
// after the owning IfaddrsList is gone. Callers copy what they need into QStrings.
struct IfaddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsFree>;

// Null when the system call fails. Loops over the list then simply do not run, and only
// allInterfaces() reports that case separately.
IfaddrsList readInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    return IfaddrsList(list);
}

// The null test is needed because getifaddrs leaves ifa_addr null for an interface that has no
// address.
bool isIPv4(const sockaddr* address) { return address && address->sa_family == AF_INET; }

QString dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return QString::fromLatin1(text);
}

// The cast is valid only for an AF_INET address, so check with isIPv4() first.
QString dotted(const sockaddr* address) { return dotted(reinterpret_cast<const sockaddr_in*>(address)->sin_addr); }

// The last IPv4 entry of the named interface (case-insensitive), read by `pick`.
std::optional<QString> lastIPv4Entry(const QString& name, const sockaddr* (*pick)(const ifaddrs&)) {
    if (name.isEmpty()) return std::nullopt;
    const IfaddrsList list = readInterfaceAddresses();
    std::optional<QString> found;
    for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
        // An interface has one entry per address and family, so its IPv6 and packet entries must
        // be skipped even when the name matches.
        if (!isIPv4(i->ifa_addr) || name.compare(QString::fromLocal8Bit(i->ifa_name), Qt::CaseInsensitive) != 0)
            continue;
        // The loop does not stop at a match, so a later entry overwrites an earlier one. The
        // picked field is checked again because it may be another one than ifa_addr, such as a
        // null netmask.
        if (const sockaddr* a = pick(*i); isIPv4(a)) found = dotted(a);
    }
    return found;
}

struct Route {
    QString interfaceName;
    quint32 destination = 0;  // as stored (network byte order)
    quint32 gateway = 0;
    quint32 mask = 0;
    unsigned flags = 0;
    long metric = 0;
};

// The IPv4 routing table of this network namespace.
QList<Route> readRoutes() {
    QList<Route> routes;
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return routes;
    file.readLine();  // column titles
    while (!file.atEnd()) {
        // The columns are interface, destination, gateway, flags, reference count, use, metric and
        // mask. The line is padded with tabs and spaces, which simplified() reduces to single
        // spaces so that the indexes hold.
        const QList<QByteArray> f = file.readLine().simplified().split(' ');
        if (f.size() < 8) continue;
        bool ok[5] = {};
        Route r;
        r.interfaceName = QString::fromLocal8Bit(f[0]);
        r.destination = f[1].toUInt(&ok[0], 16);
        // The kernel prints the stored 32-bit value in hexadecimal, so on a little-endian machine
        // 0101A8C0 is 192.168.1.1. Kept unswapped, it can go straight into an in_addr.
        r.gateway = f[2].toUInt(&ok[1], 16);
        r.flags = f[3].toUInt(&ok[2], 16);
        // The metric is the one column read here that is decimal; the other numbers are
        // hexadecimal.
        r.metric = f[6].toLong(&ok[3]);
        r.mask = f[7].toUInt(&ok[4], 16);
        // A row with even one unreadable number is dropped whole, so a failed parse, which yields
        // 0, cannot pass for a default route.
        if (std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; })) routes.append(r);
    }
    return routes;
}

bool isDefaultRoute(const Route& r) { return (r.flags & RTF_UP) && r.destination == 0 && r.mask == 0; }

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kWirelessDevice = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
// Applies to each call separately. The calls block, so a lookup that makes several of them can
// take a multiple of this.
constexpr int kDBusTimeoutMs = 1000;

// The first value of a method's answer; none on an error or no answer in time.
std::optional<QVariant> callNetworkManager(const QDBusConnection& bus, const QDBusMessage& message) {
    const QDBusMessage reply = bus.call(message, QDBus::Block, kDBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first();
}

// Properties.Get wraps its answer in a D-Bus variant, which is removed here so that callers can
// cast to the property's own type.
std::optional<QVariant> networkManagerProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                                               const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(kNetworkManager, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const auto value = callNetworkManager(bus, get);
    if (!value) return std::nullopt;
    return qvariant_cast<QDBusVariant>(*value).variant();
}

}  // namespace

std::optional<QStringList> TWLNetworkConfigurationHelper::allInterfaces() {
    const IfaddrsList list = readInterfaceAddresses();
    if (!list) return std::nullopt;
    QStringList names;
    for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
        // An interface with two IPv4 addresses appears twice in the result, since entries are per
        // address and are not merged.
        if (isIPv4(i->ifa_addr) && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK))
            names.append(QString::fromLocal8Bit(i->ifa_name));
    }
    return names;
}

QString TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication() {
    const QStringList interfaces = allInterfaces().value_or(QStringList());
    const Route* best = nullptr;
    // The list must stay alive and unchanged until the return, because best points into it.
    const QList<Route> routes = readRoutes();
    for (const Route& r : routes) {
        // The lowest metric wins, as in the kernel's own choice. The strict comparison keeps the
        // earlier route when two metrics are equal.
        if (isDefaultRoute(r) && interfaces.contains(r.interfaceName) && (!best || r.metric < best->metric)) best = &r;
    }
    if (best) return best->interfaceName;
    if (!interfaces.isEmpty()) return interfaces.first();
    return QString::fromLatin1(fallbackInterfaceName);
}

QString TWLNetworkConfigurationHelper::interfaceForAccessingIPAddress(const QString& address) {
    const quint32 target = ipAddressStringToInt(address);
    if (target != 0) {
        for (const QString& name : allInterfaces().value_or(QStringList())) {
            const auto ownAddress = ipAddressOfInterface(name);
            const auto netmask = netmaskOfInterface(name);
            if (!ownAddress || !netmask) continue;
            const quint32 own = ipAddressStringToInt(*ownAddress);
            const quint32 mask = ipAddressStringToInt(*netmask);
            // A zero mask would match every target and hide the interfaces after it.
            if (own == 0 || mask == 0) continue;
            if (((own ^ target) & mask) == 0) return name;
        }
    }
    return suggestedInterfaceForCameraCommunication();
}

quint32 TWLNetworkConfigurationHelper::ipAddressStringToInt(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) return 0;
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const qlonglong n = parts[i].trimmed().toLongLong(&ok);
        if (!ok) return 0;
        value |= quint32(n & 0xFF) << (8 * i);
    }
    return value;
}

namespace {
// Guards gatewayLookup, which may be set on one thread while another asks for a gateway.
std::mutex gatewayLookupMutex;
TWLNetworkConfigurationHelper::GatewayLookup gatewayLookup;
}  // namespace

void TWLNetworkConfigurationHelper::setGatewayLookup(GatewayLookup lookup) {
    std::lock_guard lock(gatewayLookupMutex);
    gatewayLookup = std::move(lookup);
}

std::optional<QString> TWLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(const QString& interfaceName) {
    if (interfaceName.isEmpty()) return std::nullopt;
    GatewayLookup lookup;
    {
        // The function is copied under the lock and called after its release, so a slow lookup
        // holds nobody up and a lookup that calls setGatewayLookup() does not deadlock.
        std::lock_guard lock(gatewayLookupMutex);
        lookup = gatewayLookup;
    }
    // An installed lookup has the final word: when it answers none, the routing table is not
    // consulted.
    if (lookup) return lookup(interfaceName);
    std::optional<QString> gateway;
    for (const Route& r : readRoutes()) {
        if ((r.flags & RTF_GATEWAY) && r.destination == 0 && r.interfaceName == interfaceName)
            gateway = dotted(in_addr{r.gateway});
    }
    return gateway;
}

std::optional<QString> TWLNetworkConfigurationHelper::ipAddressOfInterface(const QString& interfaceName) {
    return lastIPv4Entry(interfaceName, [](const ifaddrs& i) -> const sockaddr* { return i.ifa_addr; });
}

std::optional<QString> TWLNetworkConfigurationHelper::netmaskOfInterface(const QString& interfaceName) {
    return lastIPv4Entry(interfaceName, [](const ifaddrs& i) -> const sockaddr* { return i.ifa_netmask; });
}

std::optional<QString> TWLNetworkConfigurationHelper::ipv4AddressFromNetServiceData(const QByteArray& socketAddress) {
    // Only the bytes up to the end of the address are required, 8 on Linux, so data without the
    // structure's trailing padding is accepted.
    if (socketAddress.size() < qsizetype(offsetof(sockaddr_in, sin_addr) + sizeof(in_addr))) return std::nullopt;
    sa_family_t family;
    // Copied out with memcpy because a byte array does not promise the alignment that reading
    // through a sockaddr_in pointer needs.
    std::memcpy(&family, socketAddress.constData() + offsetof(sockaddr_in, sin_family), sizeof(family));
    if (family != AF_INET) return std::nullopt;
    in_addr address;
    std::memcpy(&address, socketAddress.constData() + offsetof(sockaddr_in, sin_addr), sizeof(address));
    return dotted(address);
}

std::optional<QString> TWLNetworkConfigurationHelper::ssidOfInterface(const std::optional<QString>& interfaceName) {
    // D-Bus needs the application object; without one, or without a system
    // bus, or when NetworkManager is not on it, there is no name to read.
    if (!QCoreApplication::instance()) return std::nullopt;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::nullopt;
    // Asked by owner, so that nothing starts NetworkManager on our behalf.
    const auto running = callNetworkManager(
        bus, QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                 << kNetworkManager);
    if (!running || !running->toBool()) return std::nullopt;

    QList<QDBusObjectPath> devices;
    QDBusMessage lookUp = QDBusMessage::createMethodCall(kNetworkManager, QStringLiteral("/org/freedesktop/NetworkManager"),
                                                         kNetworkManager,
                                                         interfaceName ? QStringLiteral("GetDeviceByIpIface")
                                                                       : QStringLiteral("GetDevices"));
    // GetDeviceByIpIface takes the name as its argument, while GetDevices takes none, so nothing
    // may be added in that case.
    if (interfaceName) lookUp << *interfaceName;
    const auto found = callNetworkManager(bus, lookUp);
    if (!found) return std::nullopt;
    // The two methods answer differently: one object path for a named interface, or an array of
    // paths that arrives still marshalled in a QDBusArgument. An answer of another type leaves the
    // list empty and ends in no name.
    if (interfaceName)
        devices << qvariant_cast<QDBusObjectPath>(*found);
    else if (found->metaType() == QMetaType::fromType<QDBusArgument>())
        qvariant_cast<QDBusArgument>(*found) >> devices;

    // The first device with a non-empty name ends the search; a failed read on one device only
    // moves on to the next.
    for (const QDBusObjectPath& device : devices) {
        // Fails for devices that are not Wi-Fi; "/" when not associated.
        const auto accessPoint = networkManagerProperty(bus, device.path(), kWirelessDevice,
                                                        QStringLiteral("ActiveAccessPoint"));
        if (!accessPoint) continue;
        const QString path = qvariant_cast<QDBusObjectPath>(*accessPoint).path();
        if (path.isEmpty() || path == QLatin1String("/")) continue;
        const auto ssid = networkManagerProperty(bus, path, kAccessPoint, QStringLiteral("Ssid"));
        if (!ssid) continue;
        // NetworkManager gives the SSID as raw bytes, since it need not be text. Bytes that are
        // not valid UTF-8 become replacement characters.
        const QByteArray bytes = ssid->toByteArray();
        if (!bytes.isEmpty()) return QString::fromUtf8(bytes);
    }
    return std::nullopt;
}

}  // namespace TarnwellCore
