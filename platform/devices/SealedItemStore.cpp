/*
 * Keeps each item in its own file, laid out as nonce, ciphertext, tag, and sealed with
 * AES-256-GCM. All items of a folder share one key, kept beside them in "sealing.key": save()
 * makes it on first use, read() only looks for it. Service and key together determine both the
 * file name and the associated data, so an item opens only under the names it was saved with. The
 * object holds nothing but the folder path; key and items come from disk on every call.
 */
#include "platform/devices/SealedItemStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

// These three sizes fix the file layout and the key file's length; with other values, existing
// files no longer open.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Caps the whole file, nonce and tag included, so the data itself may have 1048576 - 12 - 16 =
// 1048548 bytes.
constexpr qint64 kMaxItemBytes = 1 << 20;
// Not written to the file, but part of the associated data and of the hashed file name: changing
// it loses every stored item.
const QByteArray kMagic("tolva-sealed-1");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The zero bytes mark where service ends and key begins: "ab" with "c" differs from "a" with "bc".
QByteArray associatedData(const QString& service, const QString& key) {
    return kMagic + '\0' + service.toUtf8() + '\0' + key.toUtf8();
}

// Mask 077 covers all group and other bits: mode 0600 passes, 0640 leaves 040 and fails. The file
// must also belong to the effective user; a failing stat counts as not private.
bool ownerOnly(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 077) == 0 && st.st_uid == ::geteuid();
}

// QSaveFile writes to a temporary file and renames it on commit, so a failure leaves the earlier
// file as it was. The permissions are narrowed before the first byte is written.
bool writePrivate(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readCapped(const QString& path, qint64 cap) {
    QFile file(path);
    // The size is checked before reading, so an oversized file is not loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > cap) return std::nullopt;
    return file.readAll();
}

}  // namespace

SealedItemStore::SealedItemStore(QString folder) : folder_(std::move(folder)) {}

// Hashing lets names hold any characters at any length; the first 32 hex digits, 128 bits of the
// digest, make the file name.
QString SealedItemStore::itemPath(const QString& service, const QString& key) const {
    const QByteArray name = QCryptographicHash::hash(associatedData(service, key), QCryptographicHash::Sha256).toHex();
    return QDir(folder_).filePath(QString::fromLatin1(name.left(32)) + QStringLiteral(".item"));
}

// A key that exists but is unusable is reported, not replaced: a new key could not open the items
// sealed under the old one.
std::optional<QByteArray> SealedItemStore::sealingKey(bool create, QString* error) const {
    const QString path = QDir(folder_).filePath(QStringLiteral("sealing.key"));
    if (QFile::exists(path)) {
        // A key others can read protects nothing: it is not used.
        if (!ownerOnly(path)) {
            if (error) *error = QStringLiteral("the sealing key is readable by others");
            return std::nullopt;
        }
        // The cap turns away a longer file, the size test a shorter one.
        const auto key = readCapped(path, kKeyBytes);
        if (!key || key->size() != kKeyBytes) {
            if (error) *error = QStringLiteral("the sealing key is damaged");
            return std::nullopt;
        }
        return key;
    }
    // No reason is set here: for read(), a missing key just means no item.
    if (!create) return std::nullopt;
    // Permissions are set even when the folder already existed, since mkpath leaves those of an
    // existing folder alone.
    if (!QDir().mkpath(folder_) ||
        !QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        if (error) *error = QStringLiteral("cannot make the private folder ") + folder_;
        return std::nullopt;
    }
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
        if (error) *error = QStringLiteral("no random bytes for a key");
        return std::nullopt;
    }
    if (!writePrivate(path, key, error)) return std::nullopt;
    return key;
}

std::optional<QByteArray> SealedItemStore::read(const QString& service, const QString& key) const {
    const QString path = itemPath(service, key);
    if (!QFile::exists(path)) return std::nullopt;
    const auto sealingKey = this->sealingKey(false, nullptr);
    const auto sealed = readCapped(path, kMaxItemBytes);
    // Nonce and tag take 28 bytes, so a file of exactly 28 holds an empty item and anything
    // shorter is damaged.
    if (!sealingKey || !sealed || sealed->size() < kNonceBytes + kTagBytes) return std::nullopt;
    const QByteArray aad = associatedData(service, key);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->constData());
    const auto* body = nonce + kNonceBytes;
    const int bodyLength = int(sealed->size()) - kNonceBytes - kTagBytes;
    QByteArray tag = sealed->right(kTagBytes);
    // At least one byte, so that an empty item still has a buffer to point at; the resize below
    // sets the true length.
    QByteArray plain(std::max(bodyLength, 1), '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    // The order is fixed: nonce length before the nonce, associated data (null output) before the
    // ciphertext, tag before the final call. Only that final call checks the tag, so nothing in
    // `plain` may be used until it returns 1.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(sealingKey->constData()), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, body, bodyLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength) == 1;
    if (!ok) return std::nullopt;
    plain.resize(length + finalLength);
    return plain;
}

bool SealedItemStore::save(const QString& service, const QString& key, const QByteArray& data, QString* error) const {
    if (data.size() > kMaxItemBytes - kNonceBytes - kTagBytes) {
        if (error) *error = QStringLiteral("item too large");
        return false;
    }
    const auto sealingKey = this->sealingKey(true, error);
    if (!sealingKey) return false;
    // Drawn anew for every save, also of the same item: GCM loses its protection when a nonce
    // repeats under one key.
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1) {
        if (error) *error = QStringLiteral("no random bytes for a nonce");
        return false;
    }
    const QByteArray aad = associatedData(service, key);
    QByteArray body(data.size() + 16, '\0');
    QByteArray tag(kTagBytes, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    // Mirrors the steps of read(), except that the tag exists only after the final call and is
    // fetched last.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(sealingKey->constData()),
                                       reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(body.data()), &length,
                                      reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(body.data()) + length, &finalLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    if (!ok) {
        if (error) *error = QStringLiteral("sealing failed");
        return false;
    }
    body.resize(length + finalLength);
    return writePrivate(itemPath(service, key), nonce + body + tag, error);
}

// Removes only the item's file; the sealing key stays, as other items need it.
bool SealedItemStore::remove(const QString& service, const QString& key, QString* error) const {
    QFile file(itemPath(service, key));
    if (!file.exists() || file.remove()) return true;
    if (error) *error = file.errorString();
    return false;
}

}  // namespace platform
