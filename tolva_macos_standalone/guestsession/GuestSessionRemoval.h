#pragma once
// Taking media out of a guest session: one file for a reshoot (its place
// takes the next medium), the guest's look before shooting again, and the
// whole session on abort. Part of its session; reaches the session's state
// under the session lock. Calls run on the caller's thread.

#include "guestsession/GuestSessionFile.h"

namespace tolva {

class GuestSession;

class GuestSessionRemoval {
public:
    explicit GuestSessionRemoval(GuestSession& session) : session_(session) {}
    GuestSessionRemoval(const GuestSessionRemoval&) = delete;
    GuestSessionRemoval& operator=(const GuestSessionRemoval&) = delete;

    void removeFile(const GuestSessionFile::Ptr& file);
    void prepareForReshoot();
    // Ends the session and drops its media.
    void abort();

private:
    GuestSession& session_;
};

}  // namespace tolva
