#pragma once
// Requests to a backend service over HTTPS (or HTTP on loopback), from one
// thread at a time, each with a time-out. An HTTPS service's certificate is
// pinned, as an SSH host key is: the first connection keeps its fingerprint
// in the pin file (and logs it for the operator); a later connection to a
// different certificate is refused with an unauthenticated error that
// names both fingerprints.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace httplib {
class ClientImpl;
}

namespace platform::cloud {

// A project of a backend service, as a client reaches it.
struct ServiceProject {
    QString address;  // "https://host:port"
    QString projectID;
    QString pinFile;
    // The caller's identity token for the project.
    std::function<std::optional<QString>()> token;
    int timeoutSeconds = 20;
};

class ServiceClient {
public:
    struct Options {
        QString address;  // "https://host:port" or "http://host:port"
        QString pinFile;  // where the certificate's fingerprint is kept
        int timeoutSeconds = 20;
    };
    struct Reply {
        int status = 0;
        QByteArray body;
        std::optional<platform::Error> error;  // the transport failed, or the certificate was refused
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit ServiceClient(Options options);
    ~ServiceClient();

    Reply request(const std::string& method, const std::string& path, const QByteArray& body, const QString& token, const Headers& headers = {});
    // A GET whose body is handed to onBytes as it comes; false from onBytes
    // (or stop()) ends it. Reading waits at most readTimeoutSeconds for bytes.
    Reply stream(const std::string& path, const QString& token, const Headers& headers, int readTimeoutSeconds,
                 std::function<bool(const char*, size_t)> onBytes);
    // Ends a stream in progress from another thread.
    void stop();

    // The fingerprint the service showed last, and the pinned one.
    QString seenFingerprint() const;
    QString pinnedFingerprint() const;

    // Posted (from the requesting thread) when a service's certificate is
    // pinned on the first connection, user information "address" and
    // "fingerprint"; and the first time a pinned service shows another
    // certificate, user information "address", "pinned", "seen" and
    // "message", so that the operator is told on screen.
    static inline const QString certificatePinnedNotification = QStringLiteral("platform.cloud.service-certificate-pinned");
    static inline const QString certificateRefusedNotification = QStringLiteral("platform.cloud.service-certificate-refused");

    // Where this machine keeps the pinned certificate of the service at address.
    static QString pinFileFor(const QString& address);
    // Whether the DER certificate is the one this machine pinned for the
    // HTTPS service at address (another client of it, a web page, trusts it).
    static bool isPinnedCertificate(const QString& address, const QByteArray& der);
    // The message of a refused certificate.
    static QString changedCertificateMessage(const QString& pinned, const QString& seen);

    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    struct Pin;

private:
    std::unique_ptr<httplib::ClientImpl> connect(int readTimeoutSeconds);
    Reply finish(int status, QByteArray body, bool transportFailed, const QString& what);
    Options options_;
    std::shared_ptr<Pin> pin_;
    std::unique_ptr<httplib::ClientImpl> client_;
    std::atomic<bool> stopping_{false};
    std::mutex streamMutex_;
    std::shared_ptr<httplib::ClientImpl> streaming_;
};

}  // namespace platform::cloud
