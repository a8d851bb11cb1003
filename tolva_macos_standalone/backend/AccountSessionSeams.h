#pragma once
// What the account session calls in services that are not built yet (the
// cloud listeners, the asset downloader, the gallery client and its
// upload-token cache, the Bluetooth device manager, the record caches, the
// root screen's fetch hook): each logs and does nothing until its service
// fills it in. One set per context.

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
