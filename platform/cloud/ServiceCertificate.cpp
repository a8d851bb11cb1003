/*
 * Makes, loads and fingerprints the service's self-signed certificate. loadOrMake reads the PEM
 * pair from the folder or has make create one, then converts the certificate to DER, because the
 * fingerprint is taken over those bytes. ServiceClient compares that text exactly, so a change to
 * its format would turn existing pins into mismatches.
 */
#include "platform/cloud/ServiceCertificate.h"

#include "platform/cloud/PrivateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace platform::cloud {

namespace {

constexpr long validDays = 3650;

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since data points into memory that the BIO still owns.
    return QByteArray(data, int(size));
}

std::optional<QByteArray> derOf(const QByteArray& pem) {
    Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Owned<X509, X509_free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return std::nullopt;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, and it must go back through
    // OPENSSL_free.
    const int size = i2d_X509(cert.get(), &der);
    if (size <= 0) return std::nullopt;
    QByteArray out(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return out;
}

std::optional<std::pair<QByteArray, QByteArray>> make() {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert) return std::nullopt;
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::nullopt;
    // Clears the top bit, which keeps the serial within 127 bits.
    serial[0] &= 0x7f;
    Owned<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Starting an hour back lets a client whose clock is somewhat behind still find the
    // certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tolva-backend"), -1, -1, 0);
    // Issuer equal to subject is what makes it self-signed. The signature covers all the fields,
    // so it must come after the last change to them.
    X509_set_issuer_name(cert.get(), name);
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return std::nullopt;
    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certBio.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return std::nullopt;
    return std::pair{bioBytes(certBio.get()), bioBytes(keyBio.get())};
}

}  // namespace

QString ServiceCertificate::fingerprintOf(const QByteArray& der) {
    // 32 hash bytes become 64 hex digits and 31 colons, 95 characters.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

std::optional<ServiceCertificate> ServiceCertificate::loadOrMake(const QString& folder) {
    const QString certPath = QDir(folder).filePath(QStringLiteral("service.crt"));
    const QString keyPath = QDir(folder).filePath(QStringLiteral("service.key"));
    auto cert = readPrivateFile(certPath, 64 * 1024);
    auto key = readPrivateFile(keyPath, 64 * 1024);
    // If either file cannot be read, both are made anew, as a key fits only its own certificate.
    // The fingerprint then changes, and clients that pinned the old one refuse the service.
    if (!cert || !key) {
        const auto made = make();
        if (!made || !makePrivateFolder(folder) || !writePrivateFile(keyPath, made->second) || !writePrivateFile(certPath, made->first))
            return std::nullopt;
        cert = made->first;
        key = made->second;
    }
    tightenPrivateFile(certPath);
    tightenPrivateFile(keyPath);
    const auto der = derOf(*cert);
    // A certificate file that is readable but does not parse ends here; it is not replaced.
    if (!der) return std::nullopt;
    return ServiceCertificate{*cert, *key, fingerprintOf(*der)};
}

}  // namespace platform::cloud
