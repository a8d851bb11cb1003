/*
 * Gives the process a network namespace of its own and, on request, a veth pair inside it, through
 * ioctl and netlink calls. enterOwnNetwork unshares and brings `lo` up; giveOwnNetworkAnInterface,
 * called after it, creates the pair, addresses one end and brings both up. Errors travel back as
 * text, empty for success, and the first one ends the sequence.
 */
#include "testsupport/OwnNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The stream buffers the text, so a write the kernel refuses, as it may for the /proc files,
    // shows in the stream's state only after the flush.
    out.flush();
    return bool(out);
}

std::string interfaceUp(int fd, const char* name) {
    ifreq request{};
    // The zeroed request and the limit of IFNAMSIZ - 1 keep the name terminated; a longer one is
    // cut.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return std::string("reading ") + name + "'s flags: " + std::strerror(errno);
    // The flags were read first because SIOCSIFFLAGS replaces the whole set.
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) return std::string("bringing ") + name + " up: " + std::strerror(errno);
    return {};
}

std::string loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    const std::string error = interfaceUp(fd, "lo");
    ::close(fd);
    return error;
}

// Appends an attribute (its payload, or an empty nest to be closed by
// endNest) to a netlink message of at most `cap` bytes.
rtattr* addAttribute(nlmsghdr* message, size_t cap, unsigned short type, const void* data, size_t length) {
    const size_t size = RTA_LENGTH(length);
    // The new attribute starts at the aligned end of the message; nothing is written when it would
    // pass `cap`.
    if (NLMSG_ALIGN(message->nlmsg_len) + RTA_ALIGN(size) > cap) return nullptr;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(message) + NLMSG_ALIGN(message->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(size);
    if (length) std::memcpy(RTA_DATA(attribute), data, length);
    message->nlmsg_len = static_cast<unsigned>(NLMSG_ALIGN(message->nlmsg_len) + RTA_ALIGN(size));
    return attribute;
}

void endNest(nlmsghdr* message, rtattr* nest) {
    // A nest reaches from its own header to the message's present end, so its last child must be
    // in before it is closed.
    nest->rta_len = static_cast<unsigned short>(reinterpret_cast<char*>(message) + message->nlmsg_len - reinterpret_cast<char*>(nest));
}

// A veth pair `name` and `peer` in this network namespace.
std::string addVethPair(const char* name, const char* peer) {
    alignas(nlmsghdr) char buffer[512] = {};
    auto* message = reinterpret_cast<nlmsghdr*>(buffer);
    message->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    message->nlmsg_type = RTM_NEWLINK;
    // NLM_F_EXCL turns an existing name into an error, and NLM_F_ACK makes the kernel answer
    // success too, which the recv below waits for.
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    message->nlmsg_seq = 1;
    static_cast<ifinfomsg*>(NLMSG_DATA(message))->ifi_family = AF_UNSPEC;
    const ifinfomsg peerInfo{};
    bool built = addAttribute(message, sizeof(buffer), IFLA_IFNAME, name, std::strlen(name) + 1);
    rtattr* linkInfo = built ? addAttribute(message, sizeof(buffer), IFLA_LINKINFO, nullptr, 0) : nullptr;
    built = linkInfo && addAttribute(message, sizeof(buffer), IFLA_INFO_KIND, "veth", 4);
    rtattr* infoData = built ? addAttribute(message, sizeof(buffer), IFLA_INFO_DATA, nullptr, 0) : nullptr;
    // The peer's attribute holds a plain ifinfomsg first and then attributes of its own, so it is
    // payload and nest at once.
    rtattr* peerNest = infoData ? addAttribute(message, sizeof(buffer), VETH_INFO_PEER, &peerInfo, sizeof(peerInfo)) : nullptr;
    built = peerNest && addAttribute(message, sizeof(buffer), IFLA_IFNAME, peer, std::strlen(peer) + 1);
    if (!built) return "the veth request does not fit";
    // All three nests end at the same byte. With "en0" and "en1" the message is 84 bytes long and
    // the nests start at 56, 52 and 40, which gives lengths of 28, 32 and 44.
    endNest(message, peerNest);
    endNest(message, infoData);
    endNest(message, linkInfo);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::string("netlink socket: ") + std::strerror(errno);
    // Two seconds at most for the answer, so that a missing one becomes an error instead of a
    // hang.
    const timeval bound{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::string error;
    if (::sendto(fd, message, message->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        error = std::string("netlink send: ") + std::strerror(errno);
    } else {
        alignas(nlmsghdr) char reply[1024];
        const ssize_t got = ::recv(fd, reply, sizeof(reply), 0);
        const auto* answer = reinterpret_cast<const nlmsghdr*>(reply);
        // An acknowledgement is an NLMSG_ERROR message with code 0; a failure carries a negative
        // errno, hence the sign change for strerror.
        if (got < 0) error = std::string("netlink answer: ") + std::strerror(errno);
        else if (!NLMSG_OK(answer, size_t(got)) || answer->nlmsg_type != NLMSG_ERROR) error = "no netlink acknowledgement";
        else if (const int code = static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error; code != 0)
            error = std::string("adding the veth pair: ") + std::strerror(-code);
    }
    ::close(fd);
    return error;
}

std::string setAddress(int fd, const char* name, const char* address, const char* netmask) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in->sin_addr);
    if (::ioctl(fd, SIOCSIFADDR, &request) != 0) return std::string("addressing ") + name + ": " + std::strerror(errno);
    ::inet_pton(AF_INET, netmask, &in->sin_addr);
    // The mask goes second because it applies to an address already set. ifr_netmask shares its
    // storage with ifr_addr, so `in` fills both.
    if (::ioctl(fd, SIOCSIFNETMASK, &request) != 0) return std::string("masking ") + name + ": " + std::strerror(errno);
    return {};
}

std::string addNetworkInterface() {
    if (std::string error = addVethPair(ownInterfaceName, "en1"); !error.empty()) return error;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    std::string error = setAddress(fd, ownInterfaceName, ownInterfaceAddress, "255.255.255.0");
    if (error.empty()) error = interfaceUp(fd, ownInterfaceName);
    // A veth end has a carrier only while its peer is up too.
    if (error.empty()) error = interfaceUp(fd, "en1");
    ::close(fd);
    return error;
}

}  // namespace

std::string enterOwnNetwork() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
        return loopbackUp();
    }
    // Without root: a user namespace in which the user stays itself, with
    // the right to set up the network namespace made with it.
    const uid_t uid = ::geteuid();
    // Both ids are read before unshare: in the new user namespace they show as the overflow id
    // until the maps are written.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Without privilege the kernel accepts a gid_map only after setgroups is denied. A map line
    // such as "1000 1000 1" maps one id to itself.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "mapping the user into its namespace failed";
    return loopbackUp();
}

std::string giveOwnNetworkAnInterface() {
    if (!std::getenv("TOLVA_TEST_NETWORK_ENTERED")) return {};
    static std::once_flag once;
    static std::string error;
    // The outcome is kept, so later calls return the first result and a failure is not tried
    // again.
    std::call_once(once, [] { error = addNetworkInterface(); });
    return error;
}

}  // namespace testsupport
