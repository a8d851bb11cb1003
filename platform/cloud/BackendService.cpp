#include "platform/cloud/BackendService.h"

#include "platform/cloud/BackendRoutes.h"
#include "platform/cloud/SessionPageRoutes.h"
#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StoreRoutes.h"
#include "platform/foundation/Clock.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace platform::cloud {

namespace {

// What one connection may hold for its head and buffers; a head that does
// not fit is refused (431).
constexpr size_t connectionMemoryBytes = 64 * 1024;
// Connections over all addresses.
constexpr unsigned maxConnections = 2048;
constexpr unsigned listenBacklog = 1024;
// An idle connection (nothing received) is closed after this.
constexpr unsigned idleSeconds = 30;

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// One request on its way in.
struct Exchange {
    Request request;
    bool refused = false;
};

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
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    if (holder) holder->stream->attach([holder] { holder->wake(); }, [holder] { holder->drop(); });
    return queued;
}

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
        if (!exchange) {
            // The head is in: judged before any of the body is read.
            self->headArrived(serialOf(connection));
            exchange = new Exchange;
            *requestContext = exchange;
            Request& request = exchange->request;
            request.method = method ? method : "";
            request.path = url ? url : "";
            request.secure = !self->options.tlsCertificatePem.isEmpty();
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS); info && info->client_addr)
                peerOf(info->client_addr, request);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectParam, &request);
            if (const auto refusal = self->routes->admit(request)) {
                exchange->refused = true;
                return queue(connection, *refusal, true);
            }
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            if (exchange->refused) return MHD_NO;
            Request& request = exchange->request;
            // Chunked bodies count against the cap as they arrive.
            if (*uploadSize > request.maxBodyBytes - std::min(request.maxBodyBytes, request.body.size())) {
                // MHD cannot queue an answer in the middle of a body: the
                // answer is written as it is and the connection ends.
                exchange->refused = true;
                static constexpr char tooLarge[] =
                    "HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nContent-Length: 53\r\nConnection: close\r\n\r\n"
                    R"({"error":"badInput","reason":"the body is too large"})";
                if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                    const ssize_t sent = ::send(info->connect_fd, tooLarge, sizeof tooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    (void)sent;
                }
                return MHD_NO;
            }
            request.body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->refused) return MHD_YES;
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
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, d->options.tlsCertificatePem.constData(),
        MHD_OPTION_HTTPS_MEM_KEY, d->options.tlsKeyPem.constData(),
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
