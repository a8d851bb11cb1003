#pragma once
// Delivers the e-mail sends of the gallery endpoints through an SMTP relay
// (STARTTLS required, libcurl's SMTP client). Each send is kept in the
// gallery store's outbox ("mail-outbox-v1/<sendId>") from the moment it is
// accepted until it is delivered or given up, so that a restarted service
// resumes it; failed attempts are retried with back-off. The state is kept
// in the send record's "emailDelivery". The message carries the session
// page's address; while the service has no network address the sends wait
// (a link that no guest's phone can open is never sent).

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace platform::cloud {

class Store;

struct MailRelaySettings {
    QString host;
    int port = 587;
    // From the credentials file; empty: no sign-in.
    QString username;
    QString password;
    QString from;
    // Certificates to trust besides the system's; empty: the system's.
    QString caFile;
    double firstRetrySeconds = 30;
    double maxRetrySeconds = 3600;
    int maxAttempts = 12;
    double timeoutSeconds = 60;

    // Reads "user\npassword\n" from a file that only its owner may read or
    // write (mode 0600 or narrower); the reason otherwise. The password
    // never appears in the reason.
    bool readCredentials(const QString& path, QString* reason);
};

class MailRelay {
public:
    static constexpr const char* outboxCollection = "mail-outbox-v1";

    // The session page's address for guests on the network; none while the
    // service has no network address.
    using LinkMaker = std::function<std::optional<QString>(const QString& tenantId, const QString& galleryId, const QString& sessionId)>;

    MailRelay(MailRelaySettings settings, std::shared_ptr<Store> galleryStore, LinkMaker link);
    ~MailRelay();

    // Starts delivering, the persisted sends first. Again: no-op.
    void start();

    // Keeps a send for delivery, in the same store as its record (at
    // sendPath); true when it is kept. The caller wakes the relay after
    // writing the record.
    bool enqueue(const QString& sendId, const QStringList& sendPath, const QString& tenantId, const QString& galleryId,
                 const QString& sessionId, const QStringList& recipients);
    // Whether the send is in the outbox.
    bool holds(const QString& sendId) const;
    // Looks for due sends now.
    void wake();

    MailRelay(const MailRelay&) = delete;
    MailRelay& operator=(const MailRelay&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform::cloud
