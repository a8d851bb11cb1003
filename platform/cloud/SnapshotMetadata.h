#pragma once

namespace platform::cloud {

// Where a snapshot comes from. The embedded store resolves every write at
// once, so both flags are false on every snapshot it delivers.
struct SnapshotMetadata {
    bool hasPendingWrites = false;
    bool isFromCache = false;
    bool operator==(const SnapshotMetadata&) const = default;
};

}  // namespace platform::cloud
