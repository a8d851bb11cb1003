// mDNS browsing through Avahi: an avahi-daemon with its own dbus-daemon,
// inside a network namespace and a private mount namespace (tmpfs over
// /run/avahi-daemon), publishing a "_ptp._tcp" service with a TXT record.
// Needs root, dbus-daemon and avahi-daemon; skipped without.

#include "AvahiInNamespace.h"

#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/TWLCanonMDNSFilter.h"
#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

TEST(MDNSBrowsing, FindsAndResolvesAPTPServiceWithItsTXTRecord) {
    netns::Namespace ns("twlmdns");
    if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
    ASSERT_TRUE(netns::ip(ns.name(), {"link add mdns0 type veth peer name mdns1", "addr add 10.98.0.1/24 dev mdns0",
                                      "addr add 10.98.0.2/24 dev mdns1", "link set mdns0 up", "link set mdns1 up"}));
    AvahiInNamespace avahi(ns);
    if (!avahi.started()) GTEST_SKIP() << "avahi-daemon or dbus-daemon cannot run here";
    avahi.becomeSystemBus();
    const QStringList service{"EOS R5", "_ptp._tcp", "15740",
                              QString::fromLatin1(ProjectVendorValues::canonMDNSManufacturerKey) + "=Canon Inc.",
                              "tn=EOS R5"};

    const auto found = avahi.browseFor("EOS R5", [&] { avahi.keepPublishing(service); });
    ASSERT_TRUE(found) << avahi.output().toStdString();

    std::optional<bool> resolved;
    TWLMDNSBrowser::resolve(found, 2000, [&](bool ok) { resolved = ok; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return resolved.has_value(); }, 5000));
    ASSERT_TRUE(*resolved);
    EXPECT_EQ(found->port, 15740);
    EXPECT_FALSE(found->hostName.isEmpty());
    EXPECT_EQ(found->txtDictionary().value(ProjectVendorValues::canonMDNSManufacturerKey), "Canon Inc.");
    EXPECT_TRUE(TWLCanonMDNSFilter().serviceMatchesFilter(*found));
}
