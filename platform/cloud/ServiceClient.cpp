/*
 * Talks to the backend service over HTTP or HTTPS and accepts its certificate by a pinned
 * fingerprint. During the TLS handshake verifyPinned notes the fingerprint seen and whether it is
 * refused; finish reads that state afterwards, to pin a first certificate or to turn a refusal
 * into an error. request keeps one connection for reuse, while stream opens its own, which stop
 * can break off from another thread. The Pin is shared between clients with the same pin file, and
 * its mutex guards what they learn about the certificate.
 */
#include "platform/cloud/ServiceClient.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceCertificate.h"

#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <httplib.h>
#include <csignal>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace platform::cloud {

// file is set once in pinFor, before the pin is shared; the other fields are read and written
// under mutex. pinned is the fingerprint that is trusted, seen the one from the latest handshake.
struct ServiceClient::Pin {
    std::mutex mutex;
    QString file;
    QString pinned;  // empty: none yet
    QString seen;
    bool refused = false;
    bool refusalPosted = false;
};

namespace {

int pinIndex() {
    // The static makes the process reserve one slot only; setting and reading the pin on an
    // SSL_CTX must use the same index.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Judges the service's own certificate (depth 0) by its fingerprint alone:
// it is self-signed, so the chain above it means nothing.
int verifyPinned(int, X509_STORE_CTX* context) {
    if (X509_STORE_CTX_get_error_depth(context) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pin = ssl ? static_cast<ServiceClient::Pin*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex())) : nullptr;
    X509* cert = X509_STORE_CTX_get_current_cert(context);
    // Without a pin or a certificate there is nothing to compare, so the handshake fails.
    if (!pin || !cert) return 0;
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    if (size <= 0) return 0;
    const QString seen = ServiceCertificate::fingerprintOf(QByteArray(reinterpret_cast<const char*>(der), size));
    OPENSSL_free(der);
    // The handshake takes this lock on the thread that sends the request, so a caller holding it
    // while sending would deadlock.
    std::lock_guard lock(pin->mutex);
    pin->seen = seen;
    // With nothing pinned yet, the certificate passes here and is pinned in finish once an answer
    // has come.
    pin->refused = !pin->pinned.isEmpty() && pin->pinned != seen;
    return pin->refused ? 0 : 1;
}

}  // namespace

// One pin per pin file in the process, so that every client of a service
// trusts the same certificate from the first connection on.
static std::shared_ptr<ServiceClient::Pin> pinFor(const QString& file) {
    static std::mutex mutex;
    // Weak pointers let a pin go with its last user; the next call then reads the file again.
    static QHash<QString, std::weak_ptr<ServiceClient::Pin>> pins;
    std::lock_guard lock(mutex);
    // An empty file name gives each caller a pin of its own, kept in memory only.
    if (!file.isEmpty())
        if (auto existing = pins.value(file).lock()) return existing;
    auto pin = std::make_shared<ServiceClient::Pin>();
    pin->file = file;
    if (!file.isEmpty()) {
        // Trimmed because finish writes the fingerprint with a line break after it, which would
        // spoil the comparison.
        if (const auto kept = readPrivateFile(file, 1024)) pin->pinned = QString::fromLatin1(kept->trimmed());
        pins.insert(file, pin);
    }
    return pin;
}

ServiceClient::ServiceClient(Options options) : options_(std::move(options)), pin_(pinFor(options_.pinFile)) {
    // OpenSSL writes with write(2): a connection the service closed must
    // fail the write, not end the process.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ServiceClient::~ServiceClient() = default;

QString ServiceClient::pinFileFor(const QString& address) {
    const QUrl url(address);
    QString name = url.host() + QLatin1Char('_') + QString::number(url.port(443));
    // Keeps the name to characters that suit a file name. Host a.b without a port gives
    // a.b_443.service-pin; the colons of an IPv6 host become underscores.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QDir(Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.service-pin").arg(name));
}

bool ServiceClient::isPinnedCertificate(const QString& address, const QByteArray& der) {
    if (QUrl(address).scheme() != QLatin1String("https") || der.isEmpty()) return false;
    const auto pin = pinFor(pinFileFor(address));
    std::lock_guard lock(pin->mutex);
    // Stricter than the handshake: while nothing is pinned the answer is false, and nothing gets
    // pinned here.
    return !pin->pinned.isEmpty() && pin->pinned == ServiceCertificate::fingerprintOf(der);
}

QString ServiceClient::changedCertificateMessage(const QString& pinned, const QString& seen) {
    return QStringLiteral("The backend service's certificate has changed: it was %1 and is now %2. "
                          "The connection is refused; if the service was set up again on purpose, remove the pinned certificate %3.")
        .arg(pinned, seen, QStringLiteral("to accept the new one"));
}

std::unique_ptr<httplib::ClientImpl> ServiceClient::connect(int readTimeoutSeconds) {
    const QUrl url(options_.address);
    const std::string host = url.host().toStdString();
    std::unique_ptr<httplib::ClientImpl> client;
    if (url.scheme() == QLatin1String("https")) {
        auto tls = std::make_unique<httplib::SSLClient>(host, url.port(443));
        // The library's own check would fail a self-signed certificate, so it is turned off and
        // verifyPinned is installed in its place.
        tls->enable_server_certificate_verification(false);
        SSL_CTX* ctx = tls->ssl_context();
        // The context holds a bare pointer, so the pin has to outlive this connection.
        SSL_CTX_set_ex_data(ctx, pinIndex(), pin_.get());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyPinned);
        client = std::move(tls);
    } else {
        client = std::make_unique<httplib::ClientImpl>(host, url.port(80));
    }
    client->set_connection_timeout(options_.timeoutSeconds, 0);
    client->set_read_timeout(readTimeoutSeconds, 0);
    client->set_write_timeout(options_.timeoutSeconds, 0);
    client->set_keep_alive(true);
    // A request's head and body go out as separate writes: without this the
    // body waits for the service's delayed acknowledgement.
    client->set_tcp_nodelay(true);
    return client;
}

ServiceClient::Reply ServiceClient::finish(int status, QByteArray body, bool transportFailed, const QString& what) {
    Reply reply;
    std::unique_lock lock(pin_->mutex);
    // Comes before transportFailed, because a refused handshake also reaches us as a failed
    // transport and would otherwise be reported as an unreachable service.
    if (pin_->refused) {
        const QString message = changedCertificateMessage(pin_->pinned, pin_->seen);
        reply.error = makeCloudError(CloudErrorCode::unauthenticated, message);
        // exchange lets one refusal be posted per pin, even with several clients sharing it; each
        // request still gets the error.
        if (!std::exchange(pin_->refusalPosted, true)) {
            const QVariantMap info{{"address", options_.address}, {"pinned", pin_->pinned}, {"seen", pin_->seen}, {"message", message}};
            // Observers may ask for seenFingerprint, which takes this same mutex, so it is
            // released before posting.
            lock.unlock();
            NotificationCenter::defaultCenter().post(certificateRefusedNotification, nullptr, info);
        }
        return reply;
    }
    if (transportFailed) {
        reply.error = makeCloudError(CloudErrorCode::unavailable, QStringLiteral("the backend service cannot be reached (%1)").arg(what));
        return reply;
    }
    // The first answer over TLS pins the certificate it came with.
    if (pin_->pinned.isEmpty() && !pin_->seen.isEmpty()) {
        pin_->pinned = pin_->seen;
        if (!pin_->file.isEmpty()) writePrivateFile(pin_->file, pin_->pinned.toLatin1() + '\n');
        qInfo("backend service %s: certificate pinned, fingerprint SHA256 %s", qPrintable(options_.address), qPrintable(pin_->pinned));
        const QVariantMap info{{"address", options_.address}, {"fingerprint", pin_->pinned}};
        lock.unlock();
        NotificationCenter::defaultCenter().post(certificatePinnedNotification, nullptr, info);
    }
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ServiceClient::Reply ServiceClient::request(const std::string& method, const std::string& path, const QByteArray& body, const QString& token,
                                            const Headers& headers) {
    // Remembered before connecting, since only a connection kept from an earlier call may be
    // retried. client_ is used without a lock here, so calls to request on one client must not
    // overlap.
    const bool reused = bool(client_);
    if (!client_) client_ = connect(options_.timeoutSeconds);
    httplib::Headers h;
    if (!token.isEmpty()) h.emplace("Authorization", token.toStdString());
    for (const auto& [name, value] : headers) h.emplace(name, value);
    auto send = [&] {
        // A GET goes out without the body argument; other methods send it, labelled as JSON.
        return method == "GET" ? client_->Get(path.c_str(), h) : client_->send([&] {
            httplib::Request req;
            req.method = method;
            req.path = path;
            req.headers = h;
            req.body = body.toStdString();
            req.set_header("Content-Type", "application/json");
            return req;
        }());
    };
    httplib::Result result = send();
    // A kept connection the service had closed: the request never left, so
    // it goes once more on a fresh one.
    if (!result && reused && result.error() == httplib::Error::Write) {
        client_ = connect(options_.timeoutSeconds);
        result = send();
    }
    if (!result) {
        const QString what = QString::fromStdString(httplib::to_string(result.error()));
        client_.reset();  // a fresh connection next time
        return finish(0, {}, true, what);
    }
    // An HTTP error such as 404 is still an answer: it comes back with its status and body, not as
    // a transport failure.
    return finish(result->status, QByteArray::fromStdString(result->body), false, {});
}

ServiceClient::Reply ServiceClient::stream(const std::string& path, const QString& token, const Headers& headers, int readTimeoutSeconds,
                                           std::function<bool(const char*, size_t)> onBytes) {
    std::shared_ptr<httplib::ClientImpl> client = connect(readTimeoutSeconds);
    {
        // Checking stopping_ and publishing the client under one lock closes the gap with stop:
        // either stop finds the client in streaming_, or this call sees stopping_.
        std::lock_guard lock(streamMutex_);
        if (stopping_) return finish(0, {}, true, QStringLiteral("stopped"));
        streaming_ = client;
    }
    httplib::Headers h;
    if (!token.isEmpty()) h.emplace("Authorization", token.toStdString());
    for (const auto& [name, value] : headers) h.emplace(name, value);
    int status = 0;
    QByteArray errorBody;
    httplib::Result result = client->Get(
        path.c_str(), h,
        [&](const httplib::Response& response) {
            // The status arrives before the body and decides where the bytes go: those of a 200 to
            // onBytes, others into errorBody.
            status = response.status;
            return !stopping_;
        },
        [&](const char* data, size_t size) {
            if (stopping_) return false;
            if (status != 200) {
                // The size is tested before appending, so the last chunk may pass the mark: 65,000
                // bytes plus a chunk of 16,384 make 81,384, and later chunks are read but
                // discarded.
                if (errorBody.size() < 64 * 1024) errorBody.append(data, qsizetype(size));
                return true;
            }
            return onBytes(data, size);
        });
    {
        std::lock_guard lock(streamMutex_);
        streaming_.reset();
    }
    // Once a status has come, a broken, stopped or cancelled stream is returned as an answer with
    // that status, not as a transport error. After a 200 the reply's body is empty, as onBytes had
    // the data.
    if (!result && status == 0) return finish(0, {}, true, QString::fromStdString(httplib::to_string(result.error())));
    return finish(status, errorBody, false, {});
}

void ServiceClient::stop() {
    std::lock_guard lock(streamMutex_);
    // Nothing here sets it back, so later calls to stream return "stopped" as their reason;
    // request does not look at it.
    stopping_ = true;
    if (streaming_) streaming_->stop();
}

QString ServiceClient::seenFingerprint() const {
    std::lock_guard lock(pin_->mutex);
    return pin_->seen;
}

QString ServiceClient::pinnedFingerprint() const {
    std::lock_guard lock(pin_->mutex);
    return pin_->pinned;
}

}  // namespace platform::cloud
