// The backend service against hostile clients on loopback, over raw
// sockets: requests refused from their head alone, floods of body and
// headers that leave the process's memory bounded, slow clients that hold
// nobody else up, the deadline for a request's head and the connection cap
// per client address.
#include "platform/cloud/BackendService.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace platform::cloud;

namespace {

constexpr const char* eventProject = "service-limit-events";
constexpr const char* reportPath = "/api-v1/user/report-attribution";
constexpr qint64 MiB = 1024 * 1024;

// A loopback connection with a time-out on every read and write.
class Connection {
public:
    explicit Connection(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // True when the server has answered or closed: a flood stops there.
    bool answered() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // The answer's status; 0: closed or reset without one, -1: nothing within the time-out.
    int status() {
        while (received_.find("\r\n") == std::string::npos) {
            const int got = receive();
            if (got <= 0) return got;
        }
        return received_.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(received_.c_str() + 9) : 0;
    }
    // Everything the server sends until it closes (or the time-out).
    const std::string& drained() {
        while (receive() > 0) {
        }
        return received_;
    }
    // Whether the server ends the connection within the time-out.
    bool closedByServer() {
        int got = 1;
        while (got > 0) got = receive();
        return got == 0;
    }

private:
    // 1: more bytes; 0: closed or reset; -1: the time-out.
    int receive() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        if (n <= 0) return 0;
        received_.append(buffer, size_t(n));
        return 1;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

class ServiceLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = Store::open(dir.filePath("events.sqlite"));
        start({});
    }
    void start(std::function<void(BackendService::Options&)> adjust) {
        BackendService::Options options;
        options.eventProjectID = eventProject;
        options.store = store;
        if (adjust) adjust(options);
        service.reset();
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
    }
    std::string token() const {
        const QDateTime now = platform::Clock::shared().currentDate();
        return TokenSigner::forProject(eventProject)->sign({"u1", "u1@example.com", TokenSigner::idKind, now, now.addSecs(3600)}).toStdString();
    }
    std::string head(const std::string& method, const std::string& path, const std::string& headers) const {
        return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    }
    // A plain request on a fresh connection, answered.
    int online() {
        Connection c(service->port());
        if (!c.send(head("GET", "/online.txt", "\r\n"))) return 0;
        return c.status();
    }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    std::shared_ptr<Store> store;
    std::unique_ptr<BackendService> service;
};

}  // namespace

TEST_F(ServiceLimits, RequestsAreRefusedFromTheirHeadBeforeAnyBodyIsSent) {
    const std::string bearer = "Authorization: " + token() + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 65; ++i) manyHeaders += "X-Extra-" + std::to_string(i) + ": 1\r\n";
    const struct {
        const char* name;
        std::string head;
        int status;
    } cases[] = {
        {"no token, a huge declared body", head("POST", reportPath, "Content-Length: 10737418240\r\n\r\n"), 403},
        {"no token, chunked", head("POST", reportPath, "Transfer-Encoding: chunked\r\n\r\n"), 403},
        {"no gallery token", head("POST", "/upload-v2/didUpload", bearer + "Content-Length: 100\r\n\r\n"), 403},
        {"packed body", head("POST", reportPath, bearer + "Content-Encoding: gzip\r\nContent-Length: 100\r\n\r\n"), 415},
        {"packed chunked body", head("POST", reportPath, bearer + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n"), 415},
        {"over the cap", head("POST", reportPath, bearer + "Content-Length: " + std::to_string(4 * MiB + 1) + "\r\n\r\n"), 413},
        {"a body on a request that takes none", head("GET", "/api-v1/user/token", bearer + "Content-Length: 1\r\n\r\n"), 413},
        {"too many headers", head("GET", "/api-v1/user/token", bearer + manyHeaders + "\r\n"), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(service->port());
        ASSERT_TRUE(connection.send(c.head));
        EXPECT_EQ(connection.status(), c.status);
    }
    EXPECT_EQ(online(), 200);
}

// Streams a gzip stream that unpacks to `size` zero bytes, packing as it goes.
bool sendGzipBomb(Connection& connection, qint64 size) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::vector<unsigned char> zeros(MiB, 0), out(64 * 1024);
    bool ok = true;
    for (qint64 fed = 0; ok && !connection.answered();) {
        const bool last = fed + MiB >= size;
        z.next_in = zeros.data();
        z.avail_in = uInt(MiB);
        fed += MiB;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const size_t packed = out.size() - z.avail_out;
            if (packed) {
                char line[32];
                std::snprintf(line, sizeof line, "%zx\r\n", packed);
                ok = connection.send(line + std::string(reinterpret_cast<char*>(out.data()), packed) + "\r\n");
            }
        } while (ok && z.avail_out == 0);
        if (last) break;
    }
    deflateEnd(&z);
    return ok && connection.send("0\r\n\r\n");
}

TEST_F(ServiceLimits, ABodyRefusedUnreadIsNeverTakenForTheNextRequest) {
    const std::string smuggled = head("GET", "/online.txt", "\r\n");
    Connection connection(service->port());
    ASSERT_TRUE(connection.send(head("POST", reportPath, "Authorization: " + token() + "\r\nContent-Length: " + std::to_string(4 * MiB + 1) +
                                                             "\r\n\r\n") +
                                smuggled));
    EXPECT_EQ(connection.status(), 413);
    const std::string all = connection.drained();
    EXPECT_EQ(all.find("HTTP/1.1 ", 1), std::string::npos) << all;
}

TEST_F(ServiceLimits, FloodsOfBodyAndHeadersLeaveMemoryBounded) {
    const std::string bearer = "Authorization: " + token() + "\r\n";
    const qint64 gib = 1024 * MiB;
    const struct {
        const char* name;
        std::string head;
        std::function<void(Connection&)> flood;
        int status;
    } cases[] = {
        {"a chunked body of 1 GiB", head("POST", reportPath, bearer + "Transfer-Encoding: chunked\r\n\r\n"),
         [&](Connection& c) {
             const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
             for (qint64 sent = 0; sent < gib && !c.answered(); sent += 0x10000)
                 if (!c.send(chunk)) break;
         },
         413},
        {"a gzip body that unpacks to 1 GiB", head("POST", reportPath, bearer + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"),
         [&](Connection& c) { sendGzipBomb(c, gib); }, 415},
        {"200,000 headers of 4 KB", head("POST", reportPath, bearer),
         [&](Connection& c) {
             const std::string value(4000, 'h');
             for (int i = 0; i < 200000 && !c.answered(); ++i)
                 if (!c.send("X-Flood-" + std::to_string(i) + ": " + value + "\r\n")) break;
         },
         431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::resetPeakMemory()) << "the peak of resident memory cannot be reset";
        const qint64 idle = testsupport::processMemory("VmRSS:");
        ASSERT_GT(idle, 0);
        {
            Connection connection(service->port());
            ASSERT_TRUE(connection.send(c.head));
            c.flood(connection);
            const int status = connection.status();
            // The answer may be lost to the reset of a flood the server stopped reading.
            EXPECT_TRUE(status == c.status || status == 0) << status;
        }
        EXPECT_EQ(online(), 200) << "still serving";
        EXPECT_LT(testsupport::processMemory("VmHWM:"), idle + 100 * MiB) << "idle " << idle / MiB << " MiB";
    }
}

TEST_F(ServiceLimits, SlowClientsDoNotHoldUpOtherRequests) {
    // More slow clients than the old server had workers, each in the middle
    // of its head, adding a header line now and then.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(slow.back()->send(head("POST", reportPath, "X-Slow: 1\r\n")));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(online(), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        for (auto& connection : slow) EXPECT_TRUE(connection->send("X-Slow-More: 1\r\n"));
    }
}

TEST_F(ServiceLimits, AHeadNotCompleteByTheDeadlineEndsItsConnection) {
    const size_t before = platform::Clock::shared().pendingCount();
    Connection slow(service->port());
    ASSERT_TRUE(slow.send(head("GET", "/online.txt", "X-Slow: 1\r\n")));
    // The connection's deadline is armed once the server has taken it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::Clock::shared().pendingCount() > before; }, 5000));
    platform::Clock::shared().advance(platform::seconds(BackendService::Options{}.headDeadlineSeconds - 1));
    Connection inTime(service->port());
    ASSERT_TRUE(inTime.send(head("GET", "/online.txt", "\r\n")));
    EXPECT_EQ(inTime.status(), 200);
    platform::Clock::shared().advance(platform::seconds(1));
    EXPECT_TRUE(slow.closedByServer());
    EXPECT_EQ(online(), 200);
}

TEST_F(ServiceLimits, EachClientAddressHasAConnectionCap) {
    start([](BackendService::Options& o) { o.maxConnectionsPerAddress = 4; });
    const std::string request = head("GET", "/api-v1/user/token", "Authorization: " + token() + "\r\n\r\n");
    // Kept-alive connections, surely taken by the server.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(held.back()->send(request));
        ASSERT_EQ(held.back()->status(), 200);
    }
    // One more from the same address is closed unanswered.
    Connection over(service->port());
    over.send(request);
    EXPECT_EQ(over.status(), 0);
    Connection otherAddress(service->port(), "127.0.0.2");
    ASSERT_TRUE(otherAddress.send(request));
    EXPECT_EQ(otherAddress.status(), 200);
}
