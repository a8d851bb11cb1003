#include "platform/cloud/BackendService.h"

#include "platform/cloud/BackendRoutes.h"
#include "platform/cloud/SessionPageRoutes.h"
#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StoreRoutes.h"
#include "platform/foundation/Clock.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace platform::cloud {

namespace {

// What one connection may hold for its head and buffers; a head that does
// not fit is refused (431).
constexpr size_t connectionMemoryBytes = 64 * 1024;
// Connections over all addresses (change streams are a part of them).
constexpr unsigned maxConnections = 4096;
// TLS 1.2 and 1.3 only, with forward-secret key exchange and AEAD ciphers.
constexpr const char* tlsPriorities =
    "SECURE256:+SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";
constexpr unsigned listenBacklog = 1024;
// An idle connection (nothing received) is closed after this.
constexpr unsigned idleSeconds = 30;
// Query arguments at most: each takes a record in the connection's memory,
// and past about 900 of them MHD could not even answer.
constexpr long maxQueryArguments = 256;

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// One request on its way in.
struct Exchange {
    Request request;
    bool judged = false;  // the head has been judged
    bool tooManyArguments = false;
    bool refused = false;
    int bodyFd = -1;  // the body's file (Request::bodyFile), open while the request lasts
    size_t bodyBytes = 0;
    ~Exchange() {
        if (bodyFd < 0) return;
        ::close(bodyFd);
        // Not stored by the handler (refused, failed or cut short).
        ::unlink(request.bodyFile.c_str());
    }
};

bool writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// A request smuggling a second one past a proxy: two lengths, a length
// beside a transfer coding, or a coding other than chunked.
bool ambiguousFraming(const Request& request) {
    const auto lengths = request.headers.count("content-length");
    const auto codings = request.headers.equal_range("transfer-encoding");
    if (lengths > 1 || (lengths == 1 && codings.first != codings.second)) return true;
    for (auto it = codings.first; it != codings.second; ++it)
        if (QByteArray::fromStdString(it->second).trimmed().toLower() != "chunked") return true;
    return std::distance(codings.first, codings.second) > 1;
}

// Headers the answer gets unless its route set them itself. Every answer
// is never sniffed; stored files may come from anyone: no script, and saved
// rather than shown unless an image or a video (SVG carries script).
void addSafetyHeaders(MHD_Response* response, const Response& answer) {
    auto add = [&](const char* name, const char* value) {
        const bool set = std::any_of(answer.headers.begin(), answer.headers.end(),
                                     [&](const auto& h) { return QByteArray::fromStdString(h.first).compare(name, Qt::CaseInsensitive) == 0; });
        if (!set) MHD_add_response_header(response, name, value);
    };
    add("X-Content-Type-Options", "nosniff");
    if (!answer.file) return;
    const QByteArray type = QByteArray::fromStdString(answer.contentType).trimmed().toLower();
    add("Content-Security-Policy", "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox");
    const bool shown = (type.startsWith("image/") && !type.startsWith("image/svg")) || type.startsWith("video/");
    if (!shown) add("Content-Disposition", "attachment");
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    std::string name = key ? key : "";
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static_cast<Request*>(cls)->headers.emplace(std::move(name), value ? value : "");
    return MHD_YES;
}

MHD_Result collectParam(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->params.emplace(key ? key : "", value ? value : "");
    return MHD_YES;
}

ssize_t readFile(void* cls, uint64_t pos, char* buf, size_t max) {
    auto& file = *static_cast<std::shared_ptr<QFile>*>(cls);
    if (!file->seek(qint64(pos))) return MHD_CONTENT_READER_END_WITH_ERROR;
    const qint64 got = file->read(buf, qint64(max));
    if (got < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (got == 0) return MHD_CONTENT_READER_END_OF_STREAM;
    return ssize_t(got);
}

void releaseFile(void* cls) { delete static_cast<std::shared_ptr<QFile>*>(cls); }

// A change stream on its connection: suspended while nothing waits, so
// that it holds no polling thread, and resumed when bytes come.
struct StreamHolder {
    std::shared_ptr<ResponseStream> stream;
    std::mutex mutex;
    MHD_Connection* connection = nullptr;  // null once the response is gone
    int fd = -1;
    bool suspended = false;
    bool wakePending = false;

    void wake() {
        std::lock_guard lock(mutex);
        if (!connection) return;
        if (suspended) {
            suspended = false;
            MHD_resume_connection(connection);
        } else {
            wakePending = true;
        }
    }
    void drop() {
        std::lock_guard lock(mutex);
        // MHD sees the socket end and closes the connection.
        if (connection && fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (connection && suspended) {
            suspended = false;
            MHD_resume_connection(connection);
        }
    }
};

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
    auto& holder = **static_cast<std::shared_ptr<StreamHolder>*>(cls);
    std::lock_guard lock(holder.mutex);
    const long n = holder.stream->read(buf, max);
    if (n < 0) return MHD_CONTENT_READER_END_OF_STREAM;
    if (n > 0) return ssize_t(n);
    if (holder.wakePending) {
        holder.wakePending = false;
        return 0;
    }
    holder.suspended = true;
    MHD_suspend_connection(holder.connection);
    return 0;
}

// Queues the answer; a refused request's connection closes after it, as
// its body (if any) is never read.
MHD_Result queue(MHD_Connection* connection, const Response& answer, bool close) {
    MHD_Response* response = nullptr;
    std::shared_ptr<StreamHolder> holder;
    if (answer.stream) {
        holder = std::make_shared<StreamHolder>();
        holder->stream = answer.stream;
        holder->connection = connection;
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) holder->fd = info->connect_fd;
        auto* cls = new std::shared_ptr<StreamHolder>(holder);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readStream, cls, [](void* cls) {
            auto* held = static_cast<std::shared_ptr<StreamHolder>*>(cls);
            {
                std::lock_guard lock((*held)->mutex);
                (*held)->connection = nullptr;
            }
            (*held)->stream->detach();
            delete held;
        });
        if (!response) {
            holder->stream->detach();
            delete cls;
        }
    } else if (answer.file) {
        auto* holder = new std::shared_ptr<QFile>(answer.file);
        response = MHD_create_response_from_callback(uint64_t(answer.fileSize), 64 * 1024, readFile, holder, releaseFile);
        if (!response) releaseFile(holder);
    } else {
        response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return MHD_NO;
    if (!answer.contentType.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    addSafetyHeaders(response, answer);
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    // A stream's connection ends with it.
    if (close || answer.stream) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    if (holder) holder->stream->attach([holder] { holder->wake(); }, [holder] { holder->drop(); });
    return queued;
}

// An answer where MHD cannot queue one (in the middle of a body), written
// as it is through the connection's TLS session when it has one; the
// connection ends after it.
void answerAsIs(MHD_Connection* connection, std::string_view answer) {
    if (const MHD_ConnectionInfo* tls = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION); tls && tls->tls_session) {
        auto* session = static_cast<gnutls_session_t>(tls->tls_session);
        ssize_t sent;
        do sent = gnutls_record_send(session, answer.data(), answer.size());
        while (sent == GNUTLS_E_INTERRUPTED);
        return;
    }
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        const ssize_t sent = ::send(info->connect_fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
    }
}

constexpr std::string_view tooLargeAnswer =
    "HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nContent-Length: 53\r\nConnection: close\r\n\r\n"
    R"({"error":"badInput","reason":"the body is too large"})";

}  // namespace

void peerOf(const sockaddr* address, Request& request) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        request.peerLoopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
        request.peerLoopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || (mapped && v6->sin6_addr.s6_addr[12] == 127);
    } else {
        request.peerLoopback = false;
    }
    request.peerAddress = text;
}

struct BackendService::Impl {
    Options options;
    std::unique_ptr<BackendRoutes> routes;
    MHD_Daemon* daemon = nullptr;
    int port = 0;

    // Connections whose head is due: each has a clock entry that closes
    // its socket when the head is not in by the deadline.
    struct Pending {
        int fd = -1;
        bool headIn = false;
        Clock::TimerId timer = 0;
        // While a body comes: its bytes so far, and at the last check.
        bool bodyDue = false;
        size_t bodyBytes = 0;
        size_t bodyBytesChecked = 0;
    };
    // Shared with the clock entries, which may outlive the service by a moment.
    struct Heads {
        std::mutex mutex;
        std::unordered_map<std::uint64_t, Pending> pending;
        std::uint64_t nextSerial = 1;
    };
    std::shared_ptr<Heads> heads = std::make_shared<Heads>();

    // Marks whether the connection's head is in; its waiting clock entry
    // (0: none), or nothing for a connection already gone.
    std::optional<Clock::TimerId> markHead(std::uint64_t serial, bool in) {
        std::lock_guard lock(heads->mutex);
        const auto found = heads->pending.find(serial);
        if (found == heads->pending.end()) return std::nullopt;
        found->second.headIn = in;
        found->second.bodyDue = false;
        return std::exchange(found->second.timer, 0);
    }

    // The deadline for the next head on the connection `serial`.
    void armHeadDeadline(std::uint64_t serial) {
        const auto old = markHead(serial, false);
        if (!old) return;
        if (*old) Clock::shared().cancel(*old);
        const Clock::TimerId timer = Clock::shared().scheduleAfter(seconds(options.headDeadlineSeconds), [weak = std::weak_ptr(heads), serial] {
            const auto heads = weak.lock();
            if (!heads) return;
            std::lock_guard lock(heads->mutex);
            const auto found = heads->pending.find(serial);
            // MHD sees the end of the stream and closes the connection.
            if (found != heads->pending.end() && !found->second.headIn) ::shutdown(found->second.fd, SHUT_RDWR);
        });
        bool kept = false;
        {
            std::lock_guard lock(heads->mutex);
            const auto found = heads->pending.find(serial);
            kept = found != heads->pending.end() && !found->second.headIn && !found->second.timer;
            if (kept) found->second.timer = timer;
        }
        // Gone or answered meanwhile. Never cancelled under our lock, which the entry takes.
        if (!kept) Clock::shared().cancel(timer);
    }

    void headArrived(std::uint64_t serial) {
        if (const auto timer = markHead(serial, true); timer && *timer) Clock::shared().cancel(*timer);
    }

    // The body must grow by minBytes before each deadline until it is in;
    // checked by a clock entry that arms the next.
    static void armBodyDeadline(const std::shared_ptr<Heads>& heads, std::uint64_t serial, double deadlineSeconds, size_t minBytes, bool first) {
        {
            std::lock_guard lock(heads->mutex);
            const auto found = heads->pending.find(serial);
            if (found == heads->pending.end() || (first ? found->second.bodyDue : !found->second.bodyDue)) return;
            found->second.bodyDue = true;
            found->second.bodyBytesChecked = found->second.bodyBytes;
            found->second.timer = 0;
        }
        const Clock::TimerId timer = Clock::shared().scheduleAfter(seconds(deadlineSeconds), [weak = std::weak_ptr(heads), serial, deadlineSeconds, minBytes] {
            const auto heads = weak.lock();
            if (!heads) return;
            {
                std::lock_guard lock(heads->mutex);
                const auto found = heads->pending.find(serial);
                if (found == heads->pending.end() || !found->second.bodyDue) return;
                Pending& p = found->second;
                p.timer = 0;
                if (p.bodyBytes - p.bodyBytesChecked < minBytes) {
                    // MHD sees the end of the stream and closes the connection.
                    ::shutdown(p.fd, SHUT_RDWR);
                    return;
                }
            }
            armBodyDeadline(heads, serial, deadlineSeconds, minBytes, false);
        });
        bool kept = false;
        {
            std::lock_guard lock(heads->mutex);
            const auto found = heads->pending.find(serial);
            kept = found != heads->pending.end() && found->second.bodyDue && !found->second.timer;
            if (kept) found->second.timer = timer;
        }
        // Never cancelled under our lock, which the entry takes.
        if (!kept) Clock::shared().cancel(timer);
    }

    void bodyProgress(std::uint64_t serial, size_t bytes, bool complete) {
        Clock::TimerId timer = 0;
        {
            std::lock_guard lock(heads->mutex);
            const auto found = heads->pending.find(serial);
            if (found == heads->pending.end()) return;
            found->second.bodyBytes = bytes;
            if (complete) {
                found->second.bodyDue = false;
                timer = std::exchange(found->second.timer, 0);
            }
        }
        if (timer) Clock::shared().cancel(timer);
    }

    static std::uint64_t serialOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info && info->socket_context ? *static_cast<std::uint64_t*>(info->socket_context) : 0;
    }

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto* serial = new std::uint64_t(0);
            {
                std::lock_guard lock(self->heads->mutex);
                *serial = self->heads->nextSerial++;
                self->heads->pending[*serial] = Pending{info ? int(info->connect_fd) : -1, false, 0};
            }
            *socketContext = serial;
            self->armHeadDeadline(*serial);
            return;
        }
        auto* serial = static_cast<std::uint64_t*>(*socketContext);
        if (!serial) return;
        Clock::TimerId timer = 0;
        {
            std::lock_guard lock(self->heads->mutex);
            if (const auto found = self->heads->pending.find(*serial); found != self->heads->pending.end()) {
                timer = found->second.timer;
                self->heads->pending.erase(found);
            }
        }
        if (timer) Clock::shared().cancel(timer);
        delete serial;
        *socketContext = nullptr;
    }

    // The request line, before MHD parses its query: one with too many
    // arguments (past about 900, MHD has no memory left to answer) has
    // them cut here, where MHD reads them next, and is refused.
    static void* onUri(void*, const char* uri, MHD_Connection*) {
        auto* exchange = new Exchange;
        if (const char* query = std::strchr(uri, '?'); query && std::count(query, query + std::strlen(query), '&') >= maxQueryArguments) {
            exchange->tooManyArguments = true;
            const_cast<char*>(query)[1] = '\0';
        }
        return exchange;
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
        delete static_cast<Exchange*>(*requestContext);
        *requestContext = nullptr;
        // The next request on a kept connection has its own deadline.
        static_cast<Impl*>(cls)->armHeadDeadline(serialOf(connection));
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                                const char* upload, size_t* uploadSize, void** requestContext) {
        auto* self = static_cast<Impl*>(cls);
        auto* exchange = static_cast<Exchange*>(*requestContext);
        if (!exchange) *requestContext = exchange = new Exchange;
        if (!exchange->judged) {
            // The head is in: judged before any of the body is read.
            exchange->judged = true;
            self->headArrived(serialOf(connection));
            Request& request = exchange->request;
            request.method = method ? method : "";
            request.path = url ? url : "";
            request.secure = !self->options.tlsCertificatePem.isEmpty();
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS); info && info->client_addr)
                peerOf(info->client_addr, request);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectParam, &request);
            std::optional<Response> refusal;
            if (ambiguousFraming(request)) {
                refusal.emplace();
                refusal->setError(400, QStringLiteral("badInput"), QStringLiteral("the body's length is ambiguous"));
            } else if (exchange->tooManyArguments) {
                refusal.emplace();
                refusal->setError(414, QStringLiteral("badInput"), QStringLiteral("too many query arguments"));
            } else {
                refusal = self->routes->admit(request);
            }
            if (refusal) {
                exchange->refused = true;
                return queue(connection, *refusal, true);
            }
            if (!request.header("content-length").empty() || !request.header("transfer-encoding").empty())
                armBodyDeadline(self->heads, serialOf(connection), self->options.bodyDeadlineSeconds, self->options.minBodyBytesPerDeadline, true);
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            if (exchange->refused) return MHD_NO;
            Request& request = exchange->request;
            // Chunked bodies count against the cap as they arrive; one in
            // memory holds no more than maxBodyBytes whatever the route.
            const bool toFile = !request.bodyFile.empty();
            const size_t cap = toFile ? request.maxBodyBytes : std::min(request.maxBodyBytes, self->options.maxBodyBytes);
            if (*uploadSize > cap - std::min(cap, exchange->bodyBytes)) {
                exchange->refused = true;
                answerAsIs(connection, tooLargeAnswer);
                return MHD_NO;
            }
            if (toFile && exchange->bodyFd < 0 && (exchange->bodyFd = Storage::createPartialFile(QString::fromStdString(request.bodyFile))) < 0)
                return MHD_NO;
            if (toFile ? !writeAll(exchange->bodyFd, upload, *uploadSize) : (request.body.append(upload, *uploadSize), false)) return MHD_NO;
            exchange->bodyBytes += *uploadSize;
            self->bodyProgress(serialOf(connection), exchange->bodyBytes, false);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->refused) return MHD_YES;
        self->bodyProgress(serialOf(connection), exchange->bodyBytes, true);
        return queue(connection, self->routes->handle(exchange->request), false);
    }
};

BackendService::BackendService(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    d->routes = std::make_unique<BackendRoutes>(d->options);
    d->routes->storeRoutes().setStreamCap(d->options.changeStreamCapBytes);
}

BackendService::~BackendService() { stop(); }

bool BackendService::start() {
    if (d->daemon || !d->routes->valid()) return false;
    // Partial objects of a run that was killed.
    for (const auto& storage : d->options.storages)
        if (storage) storage->removeLeftoverPartialFiles();
    if (d->options.galleryStorage) d->options.galleryStorage->removeLeftoverPartialFiles();
    const QByteArray host = d->options.host.toLatin1();
    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    const bool tls = !d->options.tlsCertificatePem.isEmpty();
    if (tls) flags |= MHD_USE_TLS;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(d->options.port));
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address); inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(d->options.port));
        flags |= MHD_USE_IPv6;
    } else {
        return false;
    }
    d->daemon = MHD_start_daemon(
        flags, uint16_t(d->options.port), nullptr, nullptr, &Impl::onRequest, d.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, d->options.workerThreads),
        MHD_OPTION_CONNECTION_LIMIT, maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1u, d->options.maxConnectionsPerAddress),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemoryBytes,
        MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, listenBacklog,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, d.get(),
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::onUri, d.get(),
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, d->options.tlsCertificatePem.constData(),
        MHD_OPTION_HTTPS_MEM_KEY, d->options.tlsKeyPem.constData(),
        MHD_OPTION_HTTPS_PRIORITIES, tlsPriorities,
        MHD_OPTION_END);
    if (!d->daemon) return false;
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = bound ? bound->port : d->options.port;
    d->routes->setPort(d->port);
    for (const auto& storage : d->options.storages)
        if (storage) storage->setDownloadBaseAddress(baseAddress());
    if (d->options.galleryStorage) d->options.galleryStorage->setDownloadBaseAddress(baseAddress());
    return true;
}

void BackendService::stop() {
    if (!d->daemon) return;
    // Suspended streams must be resumed before the daemon stops.
    d->routes->storeRoutes().endStreams();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
}

int BackendService::port() const { return d->port; }

QString BackendService::baseAddress() const {
    const QString host = d->options.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + d->options.host + QLatin1Char(']') : d->options.host;
    return QStringLiteral("%1://%2:%3").arg(d->options.tlsCertificatePem.isEmpty() ? "http" : "https", host).arg(d->port);
}

size_t BackendService::openStreams() const { return d->routes->storeRoutes().openStreams(); }

std::optional<QString> BackendService::networkAddress() const {
    return d->daemon ? SessionPageRoutes::networkBaseAddress(d->options.host, d->port, !d->options.tlsCertificatePem.isEmpty()) : std::nullopt;
}

}  // namespace platform::cloud
