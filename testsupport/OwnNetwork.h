#pragma once
// A test process of its own network namespace, with the loopback interface
// up: the cameras' fixed ports (15740, 8000, 49152, ...) on 127.0.0.x are
// then this run's alone, and two runs of one binary side by side never meet.
// Made before any thread starts (unshare works on a single-threaded
// process); the processes the test starts inherit it.

#include <string>

namespace testsupport {

// Moves this process into a new network namespace with `lo` up: as root
// directly, else inside a user namespace that maps the user to itself. The
// reason when it could not ("" on success).
std::string enterOwnNetwork();

// The network interface off the loopback that a run in its own namespace
// has none of: one end of a veth pair, addressed (/24) and up, made once. Peers on 127.0.0.x that call back to the address of the interface
// reaching them (a Panasonic camera's event subscription) then reach this
// run alone. Outside a namespace of its own the machine's interfaces serve
// and nothing is made. The reason when it could not ("" on success).
inline constexpr const char* ownInterfaceName = "en0";
inline constexpr const char* ownInterfaceAddress = "10.77.0.1";
std::string giveOwnNetworkAnInterface();

}  // namespace testsupport
