/*
 * Signs and checks a project's tokens with an HMAC key that is kept in a file. forProject loads
 * the key, or makes it on first use, and keeps one signer per key path for the life of the
 * process. sign encodes the header and the claims and appends the mac of exactly that text; verify
 * computes the mac again over the received text and reads the claims only after it matches. A
 * signer holds its own copy of the key, so replacing the file does not change signers already
 * made.
 */
#include "platform/cloud/TokenSigner.h"

#include "platform/cloud/PrivateFile.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace platform::cloud {

namespace {

constexpr int keyBytes = 32;
// This alphabet has no dot, so the dots in a token separate its parts and nothing else.
const auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(base64url);
}

std::optional<QJsonObject> decodePart(const QByteArray& part) {
    const auto decoded = QByteArray::fromBase64Encoding(part, base64url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QByteArray> loadOrMakeKey(const QString& path) {
    if (const auto existing = readPrivateFile(path, 1024); existing && existing->size() == keyBytes) return existing;
    QByteArray key(keyBytes, '\0');
    // Only a result of 1 means that the buffer holds random bytes; going on after anything else
    // would store a predictable signing key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), keyBytes) != 1) return std::nullopt;
    if (!writePrivateFile(path, key)) return std::nullopt;
    // Another process may have made its key first: use what is on disk.
    const auto stored = readPrivateFile(path, 1024);
    if (!stored || stored->size() != keyBytes) return std::nullopt;
    return stored;
}

}  // namespace

std::shared_ptr<TokenSigner> TokenSigner::forProject(const QString& projectID) {
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<TokenSigner>> signers;
    const QString path = QDir(Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.signing-key").arg(projectID));
    // Held while the key is loaded or made, so that two threads cannot both make one for the same
    // project. A failure is not remembered, so the next call tries again.
    std::lock_guard lock(mutex);
    if (auto found = signers.value(path)) return found;
    const auto key = loadOrMakeKey(path);
    if (!key) return nullptr;
    auto signer = std::make_shared<TokenSigner>(projectID, *key);
    signers.insert(path, signer);
    return signer;
}

TokenSigner::TokenSigner(QString projectID, QByteArray key) : projectID_(std::move(projectID)), key_(std::move(key)) {}

QByteArray TokenSigner::mac(const QByteArray& data) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.constData(), int(key_.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QByteArray TokenSigner::sign(const Claims& claims) const {
    QJsonObject body{
        {"aud", projectID_},
        {"sub", claims.uid},
        {"kind", claims.kind},
        {"iat", claims.issuedAt.toSecsSinceEpoch()},
        {"exp", claims.expiresAt.toSecsSinceEpoch()},
    };
    if (!claims.email.isEmpty()) body.insert("email", claims.email);
    // Every token differs, also two made in one second.
    QByteArray nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size()));
    body.insert("jti", QString::fromLatin1(nonce.toBase64(base64url)));
    const QByteArray signedPart = encodePart(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}) + '.' + encodePart(body);
    return signedPart + '.' + mac(signedPart).toBase64(base64url);
}

std::optional<TokenSigner::Claims> TokenSigner::verify(const QByteArray& token, const QString& kind, const QDateTime& now) const {
    if (token.isEmpty() || token.size() > maxTokenBytes) return std::nullopt;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) return std::nullopt;
    const auto signature = QByteArray::fromBase64Encoding(parts[2], base64url | QByteArray::AbortOnBase64DecodingErrors);
    if (!signature) return std::nullopt;
    const QByteArray expected = mac(parts[0] + '.' + parts[1]);
    // CRYPTO_memcmp reads the expected length from both buffers, so the sizes are compared first.
    // Its running time does not depend on where the bytes differ, so it does not show how much of
    // a wrong signature was right.
    if (signature.decoded.size() != expected.size() || CRYPTO_memcmp(signature.decoded.constData(), expected.constData(), size_t(expected.size())) != 0)
        return std::nullopt;
    const auto header = decodePart(parts[0]);
    const auto body = decodePart(parts[1]);
    if (!header || !body || header->value("alg").toString() != "HS256") return std::nullopt;
    // A matching mac is not enough: the kind must match too, or a custom sign-in token would pass
    // as an identity token.
    if (body->value("aud").toString() != projectID_ || body->value("kind").toString() != kind) return std::nullopt;
    Claims claims;
    claims.uid = body->value("sub").toString();
    claims.email = body->value("email").toString();
    claims.kind = kind;
    claims.issuedAt = QDateTime::fromSecsSinceEpoch(body->value("iat").toInteger(), Qt::UTC);
    // A missing exp reads as 0, in 1970, and so counts as expired. With now at 1000 seconds an exp
    // of 1000 is refused already, since expiry gets no allowance, while an iat of 1060 passes and
    // 1061 does not.
    claims.expiresAt = QDateTime::fromSecsSinceEpoch(body->value("exp").toInteger(), Qt::UTC);
    // Issued later than now (beyond a small clock difference): not ours to trust.
    if (claims.uid.isEmpty() || now >= claims.expiresAt || claims.issuedAt > now.addSecs(maxClockSkewSeconds)) return std::nullopt;
    return claims;
}

}  // namespace platform::cloud
