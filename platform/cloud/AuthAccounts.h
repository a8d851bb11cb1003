#pragma once
// The e-mail and password accounts of one backend project, in the SQLite
// database Folders::applicationSupport()/cloud/<projectID>.accounts.sqlite
// (mode 0600, synchronous writes), shared by every process on those files.
// An account is added with one insert: nothing ever writes the accounts
// whole, so a failed read cannot turn into fewer accounts. A database that
// cannot be opened or read makes every call fail with Failure::storage and
// unavailableReason() tells why. Accounts kept by older versions in
// cloud/<projectID>.accounts (JSON) move into the database on its first
// open; that file is then renamed to "<name>.migrated", and one that cannot
// be read is left as it is, the accounts unavailable. Passwords are kept
// only as salted PBKDF2-HMAC-SHA256 hashes. Calls block on the hash work:
// run them off the main thread.

#include <QDateTime>
#include <QString>
#include <memory>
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
    // An address's bytes (UTF-8) at most, as mail allows.
    static constexpr int maxEmailBytes = 254;
    // A new password's bytes (UTF-8); sign-in takes up to the maximum.
    static constexpr int minPasswordBytes = 8;
    static constexpr int maxPasswordBytes = 1024;

    explicit AuthAccounts(const QString& projectID);
    ~AuthAccounts();

    // An address's sign-in failures make it wait before the next try: the
    // first waitAfterFirstFailureMs, doubling with each failure up to
    // maxWaitMs; a success clears them. An unknown address costs the same
    // hash work and answers the same as a wrong password.
    static constexpr qint64 waitAfterFirstFailureMs = 1000;
    static constexpr qint64 maxWaitMs = 15 * 60 * 1000;

    enum class Failure { emailInUse, wrongPassword, userNotFound, invalidEmail, invalidPassword, storage, tooManyAttempts };
    struct Result {
        std::optional<AuthAccount> account;
        std::optional<Failure> failure;
    };
    // A new account with a fresh uid; e-mail addresses compare without case.
    Result create(const QString& email, const QString& password, const QDateTime& now);
    // wrongPassword also for an unknown address; tooManyAttempts while the
    // address waits after failures (nothing is checked then).
    Result signIn(const QString& email, const QString& password, const QDateTime& now) const;
    // The password check alone, without the waits: for a caller that keeps
    // its own (the backend service, per client address). The same hash work
    // whether or not the account exists.
    Result checkPassword(const QString& email, const QString& password) const;
    std::optional<AuthAccount> account(const QString& uid) const;
    std::optional<AuthAccount> accountByEmail(const QString& email) const;
    // The same hash work as create() and one write, whether or not the
    // address is taken; the account is made only when it is free.
    Result createIfFree(const QString& email, const QString& password, const QDateTime& now);

    // Why the accounts cannot be used; none when they can.
    std::optional<QString> unavailableReason() const;
    const QString& filePath() const { return path_; }
    // The file older versions kept the accounts in.
    static QString legacyFilePath(const QString& projectID);

    // Whether the address and password meet the limits for a new account.
    static std::optional<Failure> checkNewAccount(const QString& email, const QString& password);

    AuthAccounts(const AuthAccounts&) = delete;
    AuthAccounts& operator=(const AuthAccounts&) = delete;

private:
    class Database;
    Result insert(const QString& email, const QString& password, const QDateTime& now, bool countTaken);
    QString path_;
    std::shared_ptr<Database> db_;
};

}  // namespace platform::cloud
