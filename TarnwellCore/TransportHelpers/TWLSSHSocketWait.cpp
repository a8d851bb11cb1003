/*
 * Maps libssh2's blocked directions to poll events. Without a session or a reported direction it
 * waits for input, and a negative socket returns at once without waiting.
 */
#include "TarnwellCore/TransportHelpers/TWLSSHSocketWait.h"

#include <libssh2.h>
#include <poll.h>

namespace TarnwellCore {

void waitForSSHSocket(_LIBSSH2_SESSION* session, int socket, int timeoutMs) {
    if (socket < 0) return;
    const int directions = session ? libssh2_session_block_directions(session) : 0;
    pollfd p{};
    p.fd = socket;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
    if (p.events == 0) p.events = POLLIN;
    ::poll(&p, 1, timeoutMs);
}

}  // namespace TarnwellCore
