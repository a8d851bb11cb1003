#pragma once
// Signed, expiring tokens of one backend project: three base64url parts
// (header, claims, HMAC-SHA256 of both) as identity tokens of that kind
// are. The key is random, made on first use and kept in
// Folders::applicationSupport()/cloud/<projectID>.signing-key (mode 0600),
// so that the program and a backend service on the same files agree.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

namespace platform::cloud {

class TokenSigner {
public:
    // "id": identity tokens; "custom": custom sign-in tokens.
    static constexpr const char* idKind = "id";
    static constexpr const char* customKind = "custom";
    static constexpr qint64 idTokenLifetimeSeconds = 3600;
    static constexpr int maxTokenBytes = 8192;
    // How far in the future a token's issued-at time may lie.
    static constexpr int maxClockSkewSeconds = 60;

    // The signer of a project (one per project in the process); null when
    // its key file cannot be read or made.
    static std::shared_ptr<TokenSigner> forProject(const QString& projectID);

    struct Claims {
        QString uid;
        QString email;
        QString kind;
        QDateTime issuedAt;
        QDateTime expiresAt;
    };
    QByteArray sign(const Claims& claims) const;
    // The claims of a token that this project signed, of the given kind,
    // not expired at now; absent otherwise.
    std::optional<Claims> verify(const QByteArray& token, const QString& kind, const QDateTime& now) const;
    // HMAC-SHA256 of the data under the project's key, for addresses that
    // must not be guessed. Callers prefix their data with a purpose of their
    // own, which no token's signed part (base64url and a dot) can equal.
    QByteArray keyedDigest(const QByteArray& data) const { return mac(data); }

    TokenSigner(QString projectID, QByteArray key);

private:
    QByteArray mac(const QByteArray& data) const;
    QString projectID_;
    QByteArray key_;
};

}  // namespace platform::cloud
