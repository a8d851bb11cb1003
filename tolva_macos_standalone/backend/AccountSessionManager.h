#pragma once
// Who is signed in: follows the default app's sign-in, keeps the operator's
// account and this installation's device record (cached in the keychain for
// an offline start), fetches them from the event backend, routes the root
// screen and wipes the local account state at sign-out. Main queue only.
//
// A sign-out that the program starts by itself (a cached record of another
// uid, a page's request) is refused while uploads or sends are stored: the
// operator is told why and the account stays signed in until the queue is
// empty or the operator confirms on the account screen. A keychain that
// cannot be read is no reason to sign out. Held by a shared_ptr: answers
// that come after it is gone are dropped.

#include "backend/APITolvaEvents.h"
#include "backend/GetUserResponse.h"
#include "platform/cloud/Auth.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <functional>
#include <optional>

namespace tolva {

class AccountSessionManager : public std::enable_shared_from_this<AccountSessionManager> {
public:
    static constexpr const char* keychainService = "tolva.AccountSessionManager.1";
    static constexpr const char* accountItem = "userAccount";
    static constexpr const char* deviceItem = "device";
    static constexpr const char* fetchUserInProgress = "accountSessionManagerFetchUserInProgress";
    static constexpr const char* fetchUserCompleted = "accountSessionManagerFetchUserCompleted";
    // Posted when a sign-out is refused; user info "storedActions": count.
    static constexpr const char* signOutRefused = "accountSessionManagerSignOutRefused";
    // The action queue's notice after each change of its stored actions.
    static constexpr const char* actionProgressUpdated = "ActionProgressUpdated";
    static constexpr const char* campaignIdKey = "AccountSessionManager.attribution.apple.campaignId";
    static constexpr const char* campaignReportedKey = "AccountSessionManager.attribution.apple.reported";
    static constexpr double refetchDelaySeconds = 3.0;
    static constexpr double refetchAgeSeconds = 86400.0;

    struct FetchUserResult {
        enum class Kind { error, success, signupFinishRequired };
        Kind kind = Kind::error;
        std::optional<API::FetcherError> error;
        QString name() const;
    };
    using FetchCompletion = std::function<void(const std::optional<FetchUserResult>&)>;

    // The keychain items' store: read gives none for no item (and for a
    // keychain that cannot be read), save throws when it cannot keep the
    // bytes, remove ignores a missing item.
    struct Keychain {
        std::function<std::optional<QByteArray>(const QString& item)> read;
        std::function<void(const QString& item, const QByteArray& data)> save;
        std::function<void(const QString& item)> remove;
        static Keychain system();
    };

    enum class SignOutOrigin { program, operatorConfirmed };

    // The current context's manager over the shared client and the system keychain.
    static AccountSessionManager& shared();
    AccountSessionManager(APITolvaEvents& client, Keychain keychain);
    ~AccountSessionManager();

    // The signed-in account (also published to Current).
    static std::optional<UserAccount> userAccount();
    const std::optional<UserAccount>& account() const { return userAccount_; }
    void setUserAccount(std::optional<UserAccount> account);
    const std::optional<Device>& device() const { return device_; }
    const std::optional<QDateTime>& fetchUserResponseTime() const { return fetchUserResponseTime_; }
    const std::optional<QJsonObject>& communicationContent() const { return communicationContent_; }
    bool isFetching() const { return fetching_; }
    // A program's sign-out waits for the stored actions.
    bool signOutPending() const { return signOutPending_; }

    // Nothing was ever kept in an old shared keychain here: false.
    static bool migrateAuthIfNeeded() { return false; }
    void loadFromKeychain();
    void startListening();
    void authStateDidChange(const std::optional<platform::cloud::Auth::User>& user);
    void fetchAndSaveToKeychain(FetchCompletion completion = {});
    void saveToKeychain(const std::optional<UserAccount>& account, const std::optional<Device>& device);
    QString createDeviceId();
    // False when refused (a program's sign-out while actions are stored).
    bool signOut(SignOutOrigin origin = SignOutOrigin::program);
    void reachabilityWentOfflineToOnline();
    void didBecomeActive();
    void checkForAppleAttribution();
    void reportAttribution(const QString& campaignId);
    // No alternate icons on this platform: the completion only.
    void updateAppIcon(std::function<void()> completion = {});

    AccountSessionManager(const AccountSessionManager&) = delete;
    AccountSessionManager& operator=(const AccountSessionManager&) = delete;

private:
    void startFirebaseListeners(bool& started);
    void finishFetch(const std::optional<GetUserResponse>& reply, const std::optional<API::FetcherError>& error, FetchCompletion completion);
    void publishOwner();
    void setDevice(const Device& device);
    int storedActions() const;

    APITolvaEvents& client_;
    Keychain keychain_;
    std::optional<UserAccount> userAccount_;
    std::optional<Device> device_;
    std::optional<QDateTime> fetchUserResponseTime_;
    std::optional<QJsonObject> communicationContent_;
    std::optional<QString> createdDeviceId_;
    bool fetching_ = false;
    bool didStartTolvaDeviceManager_ = false;
    bool signOutPending_ = false;
    std::optional<quint64> authListener_;
    std::shared_ptr<bool> listenersStarted_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace tolva
