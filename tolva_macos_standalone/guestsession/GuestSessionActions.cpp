/*
 * Keeps the hooks through which a guest session makes its uploads, sends and asset records, one
 * set per context. The accessors return a mutable reference into the current context's Makers, so
 * the call that installs a hook by assignment is also the one that reads it. Apart from the device
 * id count the hooks start empty, and calling an empty std::function throws, so a caller tests the
 * hook first.
 */
#include "guestsession/GuestSessionActions.h"

#include "backend/AccountSessionManager.h"
#include "support/ContextSlots.h"

namespace tolva {

namespace {

struct Makers {
    GuestSessionActions::UploadMaker upload;
    GuestSessionActions::SendMaker send;
    GuestSessionActions::PhotoMediaAdder add;
    GuestSessionActions::PhotoMediaUpdater update;
    std::function<bool(const VivrelProcessor&)> vivrelServerProcessInitiated;
    // Reads the account manager anew on each call, so a device record that appears later counts
    // without installing anything.
    std::function<std::optional<qint64>()> deviceIdCount = [] () -> std::optional<qint64> {
        const auto& device = AccountSessionManager::shared().device();
        if (!device) return std::nullopt;
        return device->idCount;
    };
};

Makers& makers() { return ContextSlots::current().get<Makers>(); }

}  // namespace

GuestSessionActions::UploadMaker& GuestSessionActions::uploadMaker() { return makers().upload; }
GuestSessionActions::SendMaker& GuestSessionActions::sendMaker() { return makers().send; }
GuestSessionActions::PhotoMediaAdder& GuestSessionActions::addPhotoMedia() { return makers().add; }
GuestSessionActions::PhotoMediaUpdater& GuestSessionActions::updatePhotoMedia() { return makers().update; }
std::function<std::optional<qint64>()>& GuestSessionActions::deviceIdCount() { return makers().deviceIdCount; }

}  // namespace tolva

namespace tolva {
std::function<bool(const VivrelProcessor&)>& GuestSessionActions::vivrelServerProcessInitiated() {
    return makers().vivrelServerProcessInitiated;
}
}  // namespace tolva
