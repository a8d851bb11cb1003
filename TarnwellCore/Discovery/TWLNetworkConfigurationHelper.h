#pragma once
// IPv4 facts about the computer's network interfaces, read afresh from the
// system on every call (interface addresses and the routing table of the
// calling process's network namespace). Linux interface names: every up,
// non-loopback interface with an IPv4 address counts, and the interface of
// the default route is the one suggested for camera traffic.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace TarnwellCore {

class TWLNetworkConfigurationHelper {
public:
    // The name used when no interface can be suggested at all.
    static constexpr const char* fallbackInterfaceName = "eth0";

    // One name per IPv4 address of every up, non-loopback interface, in the
    // system's order; none when the interface list cannot be read.
    static std::optional<QStringList> allInterfaces();

    // The default route's interface when it has an IPv4 address, else the
    // first of allInterfaces(), else fallbackInterfaceName.
    static QString suggestedInterfaceForCameraCommunication();

    // The first interface on the same subnet as address, else the suggested one.
    static QString interfaceForAccessingIPAddress(const QString& address);

    // a.b.c.d as a u32 whose lowest byte is a (each number reduced to its low
    // 8 bits); 0 for anything that is not four dotted numbers.
    static quint32 ipAddressStringToInt(const QString& address);

    // The gateway of the last default route through exactly this interface.
    static std::optional<QString> ipAddressOfGatewayForInterface(const QString& interfaceName);

    // Answers the gateway question in place of the routing table, for the
    // whole process (none: no gateway, so no probe leaves the machine); an
    // empty function gives the routing table back.
    using GatewayLookup = std::function<std::optional<QString>(const QString& interfaceName)>;
    static void setGatewayLookup(GatewayLookup lookup);

    // The interface's (last) IPv4 address and netmask; the name is matched
    // ignoring case.
    static std::optional<QString> ipAddressOfInterface(const QString& interfaceName);
    static std::optional<QString> netmaskOfInterface(const QString& interfaceName);

    // The dotted address of an IPv4 socket address (struct sockaddr_in bytes).
    static std::optional<QString> ipv4AddressFromNetServiceData(const QByteArray& socketAddress);

    // The Wi-Fi network name (SSID) of the interface, or of the first Wi-Fi
    // device with one when no name is given, from NetworkManager over the
    // system D-Bus. None where NetworkManager does not run.
    static std::optional<QString> ssidOfInterface(const std::optional<QString>& interfaceName);
};

}  // namespace TarnwellCore
