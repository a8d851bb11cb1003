#pragma once
// Device-owner authentication: checks a secret of the machine's owner. The
// program uses PAM with the logged-in user; unit tests hand in their own.
// Whatever cannot run answers "denied", never "granted".

#include <QString>
#include <memory>
#include <optional>

namespace platform {

class Authenticator {
public:
    virtual ~Authenticator() = default;
    // Whether the owner can be asked at all (a service and a user exist).
    virtual bool canEvaluate() const = 0;
    // The account whose secret is asked for (for the prompt's text).
    virtual QString userName() const = 0;
    // Blocks while the service checks; call it off the main thread.
    virtual bool authenticate(const QString& secret) const = 0;
};

class PamAuthenticator : public Authenticator {
public:
    // `user` none: the account this process runs as. `confDir` none: the
    // system's PAM configuration; otherwise services are read from there.
    explicit PamAuthenticator(QString service = QStringLiteral("tolva"), std::optional<QString> user = std::nullopt,
                              std::optional<QString> confDir = std::nullopt);

    bool canEvaluate() const override;
    QString userName() const override { return user_; }
    bool authenticate(const QString& secret) const override;

    // The login name of the account this process runs as; empty if unknown.
    static QString currentUserName();

private:
    bool configured() const;
    QString service_;
    QString user_;
    std::optional<QString> confDir_;
};

}  // namespace platform
