#pragma once
// Waits on an SSH session's socket, with poll(), for the direction libssh2
// is blocked on; returns after at most `timeoutMs`.

struct _LIBSSH2_SESSION;

namespace TarnwellCore {

void waitForSSHSocket(_LIBSSH2_SESSION* session, int socket, int timeoutMs = 1000);

}  // namespace TarnwellCore
