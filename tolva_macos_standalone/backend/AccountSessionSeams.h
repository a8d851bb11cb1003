#pragma once
// What the account session calls in other services. The cloud listeners and
// the record caches are filled in; the composition root fills the asset
// downloader, the gallery client and its upload-token cache and the root
// screen's fetch hook; the Bluetooth device manager's entries log and do
// nothing until it is built. One set per context; tests may replace an entry.

#include "backend/GetUserResponse.h"

#include <functional>
#include <optional>

namespace tolva {

struct AccountSessionSeams {
    // The current context's set.
    static AccountSessionSeams& shared();
    AccountSessionSeams();

    std::function<void(const QString& resellerUid)> addGlobalListeners;
    std::function<void()> listenersDidSignOut;
    std::function<void()> downloadManagerStart;
    std::function<void(const std::optional<QString>& token)> setBrismereToken;
    std::function<void()> brismereSignIn;
    std::function<void()> clearUploadTokenCache;
    std::function<void(const UserAccount& account)> startDeviceManager;
    std::function<void()> deviceManagerServerResponseReceived;
    std::function<void()> clearRecordCaches;
    // The root screen's answer to the end of a user fetch: the result's
    // name ("success", "error", "signupFinishRequired").
    std::function<void(const QString& result)> fetchUserCompleted;
};

}  // namespace tolva
