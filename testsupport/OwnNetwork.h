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

}  // namespace testsupport
