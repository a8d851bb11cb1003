#pragma once
// The e-mail and password accounts of one backend project, in
// Folders::applicationSupport()/cloud/<projectID>.accounts (mode 0600),
// shared by every process on those files. Passwords are kept only as
// salted PBKDF2-HMAC-SHA256 hashes. Calls block on the hash work: run them
// off the main thread.

#include <QDateTime>
#include <QString>
#include <optional>

namespace platform::cloud {

struct AuthAccount {
    QString uid;
    QString email;
    QString displayName;
    QDateTime createdAt;
};

class AuthAccounts {
public:
    static constexpr int hashIterations = 100000;

    explicit AuthAccounts(const QString& projectID);

    // An address's sign-in failures make it wait before the next try: the
    // first waitAfterFirstFailureMs, doubling with each failure up to
    // maxWaitMs; a success clears them. An unknown address costs the same
    // hash work and answers the same as a wrong password.
    static constexpr qint64 waitAfterFirstFailureMs = 1000;
    static constexpr qint64 maxWaitMs = 15 * 60 * 1000;

    enum class Failure { emailInUse, wrongPassword, userNotFound, invalidEmail, storage, tooManyAttempts };
    struct Result {
        std::optional<AuthAccount> account;
        std::optional<Failure> failure;
    };
    // A new account with a fresh uid; e-mail addresses compare without case.
    Result create(const QString& email, const QString& password, const QDateTime& now);
    // wrongPassword also for an unknown address; tooManyAttempts while the
    // address waits after failures (nothing is checked then).
    Result signIn(const QString& email, const QString& password, const QDateTime& now) const;
    std::optional<AuthAccount> account(const QString& uid) const;
    std::optional<AuthAccount> accountByEmail(const QString& email) const;

    const QString& filePath() const { return path_; }

private:
    QString path_;
};

}  // namespace platform::cloud
