#pragma once
// The sign-in of one backend app: e-mail and password accounts (kept by
// AuthAccounts), custom-token sign-in, signed identity tokens that expire
// (TokenSigner) and a state listener. The signed-in user is kept in
// Folders::applicationSupport()/cloud/<projectID>.<app>.auth-state (mode
// 0600), apart from the defaults, so it survives restarts. Completions and
// state listeners run on the main queue; currentUser() may be called from
// any thread. When the app's configuration names a backend service, the
// accounts are the service's: sign-in goes to it and its tokens are used,
// refreshed through it.

#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class DispatchQueue;
}

namespace platform::cloud {

class AuthAccounts;
class CloudApp;
class ServiceClient;
class TokenSigner;

inline constexpr const char* AuthErrorDomain = "platform.cloud.auth";
enum class AuthErrorCode {
    invalidCustomToken = 17000,
    operationNotAllowed = 17006,
    emailAlreadyInUse = 17007,
    invalidEmail = 17008,
    wrongPassword = 17009,
    tooManyRequests = 17010,
    userNotFound = 17011,
    weakPassword = 17026,
    internal = 17999,
    noSignedInUser = 17045,
};

class Auth : public std::enable_shared_from_this<Auth> {
public:
    struct User {
        QString uid;
        QString email;
        bool operator==(const User&) const = default;
    };
    using UserCompletion = std::function<void(const std::optional<User>& user, const std::optional<platform::Error>& error)>;
    using TokenCompletion = std::function<void(const std::optional<QString>& token, const std::optional<platform::Error>& error)>;
    using StateListener = std::function<void(const std::optional<User>& user)>;

    // The auth of the default app or of the given app (null without one).
    static std::shared_ptr<Auth> auth();
    static std::shared_ptr<Auth> auth(const std::shared_ptr<CloudApp>& app);

    std::optional<User> currentUser() const;

    void createUser(const QString& email, const QString& password, UserCompletion completion);
    void signIn(const QString& email, const QString& password, UserCompletion completion);
    void signInWithCustomToken(const QString& token, UserCompletion completion);
    // Whether an e-mail and password account exists for the address; none
    // when the backend service keeps that to itself (it tells nobody which
    // addresses have accounts), an error when it could not be asked.
    void accountExists(const QString& email,
                       std::function<void(std::optional<bool> exists, const std::optional<platform::Error>& error)> completion);
    // The signed-in user's identity token: the kept one while it has more
    // than five minutes left, else (or when forced) a new one.
    void getIDToken(bool forceRefresh, TokenCompletion completion);
    // The token as getIDToken gives it, at once: blocks on the network when
    // it must be refreshed, so never call it on the main thread.
    std::optional<QString> idTokenNow(bool forceRefresh = false);
    // Reads the user's account again; fails when it no longer exists.
    void reload(std::function<void(const std::optional<platform::Error>&)> completion);
    // Forgets the signed-in user and tells the listeners.
    void signOut();

    // Called once soon after registering, then at each change of user.
    quint64 addStateDidChangeListener(StateListener listener);
    void removeStateDidChangeListener(quint64 handle);

    // A custom token for a user of this app (what a backend hands out).
    std::optional<QString> createCustomToken(const QString& uid) const;

    Auth(const std::shared_ptr<CloudApp>& app, std::shared_ptr<TokenSigner> signer);
    ~Auth();

private:
    struct Session {
        User user;
        QString idToken;
        QString refreshToken;  // service accounts only
        QDateTime expiresAt;   // of idToken, service accounts only
    };
    void finishSignIn(const std::optional<User>& user, const std::optional<platform::Error>& error, UserCompletion completion,
                      std::optional<Session> remoteSession = std::nullopt);
    // Service accounts, on queue_. After a sign-up, a wrong password means
    // that the address had an account already.
    void remoteSignIn(const char* route, const QJsonObject& body, UserCompletion completion, bool afterSignUp = false);
    std::optional<QString> tokenOnQueue(bool forceRefresh);
    void setSession(std::optional<Session> session);
    QString mintIDToken(const User& user) const;
    void saveState() const;
    void loadState();
    void tellListeners();

    QString projectID_;
    QString statePath_;
    std::shared_ptr<TokenSigner> signer_;
    std::unique_ptr<AuthAccounts> accounts_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::unique_ptr<ServiceClient> remote_;  // queue_ only; null: accounts of this machine
    mutable std::mutex mutex_;
    std::optional<Session> session_;
    std::map<quint64, StateListener> listeners_;  // main queue only
    quint64 nextListener_ = 1;
};

}  // namespace platform::cloud
