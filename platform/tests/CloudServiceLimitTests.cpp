// The backend service against hostile clients on loopback, over raw
// sockets: requests refused from their head alone, floods of body and
// headers that leave the process's memory bounded, slow clients that hold
// nobody else up, the deadline for a request's head and the connection cap
// per client address; held change streams and bodies bounded, object
// bodies written to disk, query answers in pages, TLS versions, download
// headers and ambiguous framing.
#include "platform/cloud/BackendService.h"
#include "platform/cloud/ChangeFeed.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Starts the real service inside the test process and talks to it over plain sockets, so the tests
// can send heads and bodies that an ordinary HTTP library would refuse to build. The fixture keeps
// one store for the whole test while start() replaces the service with one under other limits;
// Connection then plays the client and turns what comes back into a status, a text match or a
// close. Deadlines are driven by moving the shared Clock, socket waits by real five-second
// time-outs. As client and server share a process, memory figures cover both.
constexpr const char* eventProject = "service-limit-events";
constexpr const char* reportPath = "/api-v1/user/report-attribution";
constexpr qint64 MiB = 1024 * 1024;

// A loopback connection with a time-out on every read and write.
class Connection {
public:
    explicit Connection(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Five seconds of real time, for one read or write, not for a whole method. A method that
        // loops over reads starts the wait again with each piece that arrives.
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
    // Closing is how a test hangs up: leaving a scope or clearing a vector of connections is what
    // the server sees as the client going away.
    ~Connection() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after it
    // had been given to another socket.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes) {
        // The kernel may take just part of a large buffer, so the rest is offered again from where
        // it stopped.
        for (size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole test process when the server hangs up during a flood.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // True when the server has answered or closed: a flood stops there.
    bool answered() const {
        pollfd p{fd_, POLLIN, 0};
        // A zero time-out makes this a glance, not a wait. poll() reports a hang-up or an error
        // even though just POLLIN is asked for, so a reset also counts as answered.
        return ::poll(&p, 1, 0) > 0;
    }
    // The answer's status; 0: closed or reset without one, -1: nothing within the time-out.
    int status() {
        // Reads until the first line is whole. Since received_ is kept, a second call returns the
        // same first status without reading, also when a later answer has come on the connection.
        while (received_.find("\r\n") == std::string::npos) {
            const int got = receive();
            if (got <= 0) return got;
        }
        // "HTTP/1.1 " is nine characters, so the number starts at offset 9: "HTTP/1.1 413 ..."
        // gives 413. After an interim "100 Continue" this gives 100, so such tests look for the
        // final status with receivedText().
        return received_.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(received_.c_str() + 9) : 0;
    }
    // Everything the server sends until it closes (or the time-out).
    const std::string& drained() {
        while (receive() > 0) {
        }
        return received_;
    }
    // Reads until the text has come (or the time-out, or the end).
    bool receivedText(const std::string& text) {
        // The whole text gathered so far is searched, so a match that is split over two reads, or
        // that came in with an earlier call, is still found.
        while (received_.find(text) == std::string::npos)
            if (receive() <= 0) return false;
        return true;
    }
    const std::string& received() const { return received_; }
    // Whether the server ends the connection within the time-out.
    bool closedByServer() {
        int got = 1;
        while (got > 0) got = receive();
        // A time-out leaves got at -1 and so gives false: a server that merely stays silent does
        // not pass for one that closed. What is read on the way is kept in received_.
        return got == 0;
    }

private:
    // 1: more bytes; 0: closed or reset; -1: the time-out.
    int receive() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // The socket's time-out shows up as EAGAIN; it has to be told from a reset, as callers
        // treat silence (-1) and an ended connection (0) differently.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        if (n <= 0) return 0;
        received_.append(buffer, size_t(n));
        return 1;
    }

    int fd_ = -1;
    bool connected_ = false;
    // Everything read since connecting, in order and never trimmed, so the first status line stays
    // at offset 0. Searches that start at offset 1 rely on this to find a second answer.
    std::string received_;
};

// Members are destroyed in reverse order of declaration: the service goes first, then the store,
// then the folder that holds its file, and the test environment last.
class ServiceLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = Store::open(dir.filePath("events.sqlite"));
        start({});
    }
    // Replaces the running service. Tests call it again after SetUp() to change limits; the store
    // is handed on, so its documents outlive the restart. Read service->port() after this call,
    // since the service is a new object.
    void start(std::function<void(BackendService::Options&)> adjust) {
        BackendService::Options options;
        options.eventProjectID = eventProject;
        options.store = store;
        // An empty function, as SetUp() passes with {}, leaves the default options.
        if (adjust) adjust(options);
        // The old service is destroyed before the new one is built, so the two do not run side by
        // side on the same store.
        service.reset();
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
    }
    std::string token(const QString& uid = "u1") const {
        // Issue and expiry times come from the shared Clock, the one the tests move forward, so a
        // token is dated by the same time as the deadlines. It lasts 3600 of that clock's seconds.
        const QDateTime now = platform::Clock::shared().currentDate();
        return TokenSigner::forProject(eventProject)->sign({uid, uid + "@example.com", TokenSigner::idKind, now, now.addSecs(3600)}).toStdString();
    }
    // Does not add the blank line that ends a head. A caller closes the head with an extra "\r\n",
    // or leaves it out on purpose to play a client that is still sending.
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
    // With Host and Authorization these 65 lines make 67 headers in the request.
    std::string manyHeaders;
    for (int i = 0; i < 65; ++i) manyHeaders += "X-Extra-" + std::to_string(i) + ": 1\r\n";
    // No case sends a byte of body. A server that waited for one would leave status() to time out
    // with -1, so a right status shows the decision came from the head. The first case declares 10
    // GiB without a token and expects 403, not 413: who is asking is judged before the size.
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
    // Adding 16 to the window bits of 15 asks zlib for a gzip wrapper in place of its own. The
    // zeroed z_stream makes it use its default allocator.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // One MiB of zeros is fed again and again, so the sender stays small whatever the unpacked
    // size. This matters because the caller measures the memory of the process both sides run in.
    std::vector<unsigned char> zeros(MiB, 0), out(64 * 1024);
    bool ok = true;
    for (qint64 fed = 0; ok && !connection.answered();) {
        // For 1 GiB the 1024th round is the last: fed is then 1023 MiB, and one more MiB reaches
        // the size. That round ends the stream with Z_FINISH.
        const bool last = fed + MiB >= size;
        z.next_in = zeros.data();
        z.avail_in = uInt(MiB);
        fed += MiB;
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room; by then the round's input is used up too.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const size_t packed = out.size() - z.avail_out;
            // deflate often holds its output back and returns nothing. An empty chunk must not be
            // sent, because a chunk of size 0 marks the end of a chunked body.
            if (packed) {
                char line[32];
                std::snprintf(line, sizeof line, "%zx\r\n", packed);
                ok = connection.send(line + std::string(reinterpret_cast<char*>(out.data()), packed) + "\r\n");
            }
        } while (ok && z.avail_out == 0);
        if (last) break;
    }
    // Reached however the loop ended, so the compressor's memory is freed also after a failed send
    // or an early answer.
    deflateEnd(&z);
    return ok && connection.send("0\r\n\r\n");
}

TEST_F(ServiceLimits, ABodyRefusedUnreadIsNeverTakenForTheNextRequest) {
    // A complete request placed where the refused body would begin. If the server went on reading
    // after its 413, it would answer this one as well.
    const std::string smuggled = head("GET", "/online.txt", "\r\n");
    Connection connection(service->port());
    ASSERT_TRUE(connection.send(head("POST", reportPath, "Authorization: " + token() + "\r\nContent-Length: " + std::to_string(4 * MiB + 1) +
                                                             "\r\n\r\n") +
                                smuggled));
    EXPECT_EQ(connection.status(), 413);
    const std::string all = connection.drained();
    // The search starts at 1 to step over the first answer's own status line at offset 0; any
    // further "HTTP/1.1 " would be a second answer.
    EXPECT_EQ(all.find("HTTP/1.1 ", 1), std::string::npos) << all;
}

TEST_F(ServiceLimits, FloodsOfBodyAndHeadersLeaveMemoryBounded) {
    const std::string bearer = "Authorization: " + token() + "\r\n";
    const qint64 gib = 1024 * MiB;
    // Each flood reuses one small buffer so that the client's side does not blur the measurement.
    // A chunk is hex 10000, or 65536 bytes, so 1 GiB takes 16384 of them; the headers come to
    // about 800 MB and belong to a head that is never ended. All floods stop early once the server
    // has answered.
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
        // The peak is reset for every case, or the highest point of an earlier case would count
        // against a later one.
        ASSERT_TRUE(testsupport::resetPeakMemory()) << "the peak of resident memory cannot be reset";
        const qint64 idle = testsupport::processMemory("VmRSS:");
        ASSERT_GT(idle, 0);
        {
            Connection connection(service->port());
            ASSERT_TRUE(connection.send(c.head));
            c.flood(connection);
            // A time-out (-1) fails the check: the server has to answer or cut the connection, not
            // just stop listening.
            const int status = connection.status();
            // The answer may be lost to the reset of a flood the server stopped reading.
            EXPECT_TRUE(status == c.status || status == 0) << status;
        }
        EXPECT_EQ(online(), 200) << "still serving";
        // VmHWM is the peak since the reset, so a surge that was freed again is still seen. 100
        // MiB leaves room for ordinary work but not for a flood kept in memory.
        EXPECT_LT(testsupport::processMemory("VmHWM:"), idle + 100 * MiB) << "idle " << idle / MiB << " MiB";
    }
}

TEST_F(ServiceLimits, SlowClientsDoNotHoldUpOtherRequests) {
    // More slow clients than the old server had workers, each in the middle
    // of its head, adding a header line now and then.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<Connection>(service->port()));
        // No blank line follows the header, so each of these requests stays unfinished for the
        // whole test.
        ASSERT_TRUE(slow.back()->send(head("POST", reportPath, "X-Slow: 1\r\n")));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Real time from steady_clock, not the shared Clock, which moves by the tests' own calls
        // and would not show a delay.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(online(), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        // The second round then runs against clients that have just sent more of their heads; the
        // send also shows their connections are still open.
        for (auto& connection : slow) EXPECT_TRUE(connection->send("X-Slow-More: 1\r\n"));
    }
}

TEST_F(ServiceLimits, AHeadNotCompleteByTheDeadlineEndsItsConnection) {
    // Taken before connecting, so that a higher count means the deadline has been set. Moving the
    // clock earlier than that would start the deadline from the later time, and it would not fall
    // due below.
    const size_t before = platform::Clock::shared().pendingCount();
    Connection slow(service->port());
    ASSERT_TRUE(slow.send(head("GET", "/online.txt", "X-Slow: 1\r\n")));
    // The connection's deadline is armed once the server has taken it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::Clock::shared().pendingCount() > before; }, 5000));
    // Stops one second short of the deadline, so the pair of steps checks both sides: a new
    // request is still answered here, and the slow connection ends with the next second.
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
        // Waiting for each answer makes sure all four have been counted before the fifth one
        // connects.
        ASSERT_EQ(held.back()->status(), 200);
    }
    // One more from the same address is closed unanswered.
    Connection over(service->port());
    // The result is not checked, as the server may close before the request is written. What
    // counts is the status of 0 below: ended without an answer, as opposed to -1 for silence.
    over.send(request);
    EXPECT_EQ(over.status(), 0);
    Connection otherAddress(service->port(), "127.0.0.2");
    ASSERT_TRUE(otherAddress.send(request));
    EXPECT_EQ(otherAddress.status(), 200);
}

namespace {

std::string changesHead(const std::string& token) {
    return "GET /store-v1/" + std::string(eventProject) + "/changes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + token + "\r\n\r\n";
}

}  // namespace

// Streams over a user's quota or the service's push out the oldest (in all:
// of the user holding the most), whose clients read a closing event.
TEST_F(ServiceLimits, HeldStreamsAreBoundedPerUserAndInAllAndTheClosedAreTold) {
    start([](BackendService::Options& o) {
        o.maxStreamsPerUser = 2;
        o.maxStreams = 3;
    });
    std::vector<std::unique_ptr<Connection>> streams;
    // Reads the status before returning, so the streams are taken up in the order they are opened
    // and "the oldest" is well defined.
    auto open = [&](const QString& uid) {
        streams.push_back(std::make_unique<Connection>(service->port()));
        EXPECT_TRUE(streams.back()->send(changesHead(token(uid))));
        EXPECT_EQ(streams.back()->status(), 200);
    };
    // Order matters: the event must be in what was received, and the connection must end after it.
    auto told = [](Connection& c) { return c.receivedText("event: closed\n") && c.closedByServer(); };
    open("u1");
    open("u1");
    open("u1");  // over u1's two: its oldest goes
    EXPECT_TRUE(told(*streams[0]));
    EXPECT_NE(streams[0]->received().find("retry: " + std::to_string(StreamQuota::closedRetryMs) + "\n"), std::string::npos);
    open("u2");
    // Before this call u1 holds streams 1 and 2 and u2 holds stream 3, which fills the three
    // places. The fourth pushes out stream 1, the older of u1's two, and leaves streams 2, 3 and 4
    // open.
    open("u3");  // over three in all: u1 holds the most
    EXPECT_TRUE(told(*streams[1]));
    EXPECT_EQ(service->openStreams(), 3u);
    EXPECT_EQ(online(), 200);
}

// The kiosk's client hears the closing event and waits as told before it
// connects again.
TEST_F(ServiceLimits, TheKiosksClientHearsItsStreamClosed) {
    start([](BackendService::Options& o) { o.maxStreamsPerUser = 1; });
    RemoteStore::Options o;
    o.address = service->baseAddress();
    o.projectID = eventProject;
    o.token = [t = QString::fromStdString(token())] { return std::optional<QString>(t); };
    const auto remote = RemoteStore::open(o);
    remote->queue()->syncResult([&] { return remote->addDocumentListener({"users-v1", "u1"}, [](const auto&) {}); });
    // The client's stream has to be in place first, so that it is the older one when the next
    // connection for the same user goes over the quota of one.
    ASSERT_TRUE(testsupport::spinUntil([&] { return service->openStreams() == 1; }));
    Connection newer(service->port());
    ASSERT_TRUE(newer.send(changesHead(token())));
    ASSERT_EQ(newer.status(), 200);
    EXPECT_TRUE(testsupport::spinUntil([&] { return remote->streamsClosedByService() == 1; }));
    // Still the first connection: at this point the client has noted the closing event but has not
    // connected again.
    EXPECT_EQ(remote->streamConnections(), 1);
}

// A body must keep coming: a dripped one ends its connection at the
// deadline; one that comes before it is answered.
TEST_F(ServiceLimits, ABodyThatStopsComingEndsItsConnection) {
    const auto deadline = platform::seconds(BackendService::Options{}.bodyDeadlineSeconds);
    // "100 Continue" comes once the server has judged the head (and armed the deadline).
    const std::string expect = "Authorization: " + token() + "\r\nExpect: 100-continue\r\n";
    // 1008 bytes in all, 1000 of filler and eight of JSON around it; the length sent in the head
    // is taken from the string itself.
    const std::string body = "{\"x\":\"" + std::string(1000, 'y') + "\"}";
    Connection dripped(service->port());
    Connection inTime(service->port());
    ASSERT_TRUE(dripped.send(head("POST", reportPath, expect + "Content-Length: 1000\r\n\r\n")));
    ASSERT_TRUE(inTime.send(head("POST", reportPath, expect + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n")));
    // Both deadlines must be running before the clock moves, hence the wait on both connections
    // before anything else is sent.
    ASSERT_TRUE(dripped.receivedText("100 Continue\r\n\r\n"));
    ASSERT_TRUE(inTime.receivedText("100 Continue\r\n\r\n"));
    // One byte of the 1000 declared, so this request has begun its body but cannot be complete.
    ASSERT_TRUE(dripped.send("{"));
    platform::Clock::shared().advance(deadline - platform::seconds(1));
    ASSERT_TRUE(inTime.send(body));
    // Waits for the final answer before the last second passes; otherwise the deadline could
    // overtake a request still being handled. status() would give 100 here.
    EXPECT_TRUE(inTime.receivedText("HTTP/1.1 200 "));
    platform::Clock::shared().advance(platform::seconds(1));
    EXPECT_TRUE(dripped.closedByServer());
    // Looks for a 2xx answer instead of any status line, because the interim "100 Continue" is
    // rightly among the received bytes.
    EXPECT_EQ(dripped.received().find("HTTP/1.1 2"), std::string::npos);
}

// Objects' bytes go to partial files as they come: held uploads cost the
// process no memory, and a finished one is stored.
TEST_F(ServiceLimits, UploadsAreWrittenToDiskAsTheyCome) {
    const auto storage = std::make_shared<Storage>("limits-bucket", dir.filePath("objects"));
    start([&](BackendService::Options& o) { o.storages = {storage}; });
    const std::string path = "/storage-v1/" + std::string(eventProject) + "/b/limits-bucket/o/users/u1/";
    const std::string bearer = "Authorization: " + token() + "\r\n";
    constexpr int uploads = 4;
    // Four uploads stopped at 40 of 48 MiB put 160 MiB in flight, five times the 32 MiB by which
    // the peak may rise, so bodies held in memory would show.
    const qint64 objectBytes = 48 * MiB, held = 40 * MiB;
    ASSERT_TRUE(testsupport::resetPeakMemory());
    const qint64 idle = testsupport::processMemory("VmRSS:");
    std::vector<std::unique_ptr<Connection>> connections;
    const std::string mebibyte(MiB, 'o');
    for (int i = 0; i < uploads; ++i) {
        connections.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(connections.back()->send(head("POST", path + "movie" + std::to_string(i) + ".mp4", bearer + "Content-Length: " + std::to_string(objectBytes) + "\r\n\r\n")));
        for (qint64 sent = 0; sent < held; sent += MiB) ASSERT_TRUE(connections.back()->send(mebibyte));
    }
    // Each held body is on disk (bar what the sockets still hold).
    const QDir partials(dir.filePath("objects/p"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        qint64 onDisk = 0;
        // A file counts once it is larger than 32 MiB: up to 8 of the 40 MiB sent may still be in
        // socket buffers.
        for (const QFileInfo& f : partials.entryInfoList(QDir::Files)) onDisk += f.size() > held - 8 * MiB ? 1 : 0;
        return onDisk == uploads;
    }));
    EXPECT_LT(testsupport::processMemory("VmHWM:"), idle + 32 * MiB) << "idle " << idle / MiB << " MiB";
    // Just the first upload gets its last 8 MiB; the other three stay unfinished for the clean-up
    // check.
    for (qint64 sent = held; sent < objectBytes; sent += MiB) ASSERT_TRUE(connections[0]->send(mebibyte));
    EXPECT_EQ(connections[0]->status(), 200);
    EXPECT_EQ(QFileInfo(storage->dataFile("users/u1/movie0.mp4")).size(), objectBytes);
    // Hangs up on all four, which cuts the three unfinished uploads short. Their files vanish when
    // the server notices, so the check below waits for it.
    connections.clear();
    // The cut-short ones leave nothing behind.
    EXPECT_TRUE(testsupport::spinUntil([&] { return partials.entryList(QDir::Files).isEmpty(); }));
}

// A kill's partial files are removed at start; one a writer still holds stays.
TEST_F(ServiceLimits, PartialFilesOfAKilledRunAreRemovedAtStart) {
    const auto storage = std::make_shared<Storage>("limits-bucket", dir.filePath("objects"));
    const QString left = storage->newPartialFile(), held = storage->newPartialFile();
    // Opened and closed again: a file on disk that nobody has open, as a killed process leaves it.
    QFile leftFile(left);
    ASSERT_TRUE(leftFile.open(QIODevice::WriteOnly));
    leftFile.close();
    // This descriptor stays open across the start and is closed after the checks, playing a writer
    // that is still at work.
    const int fd = Storage::createPartialFile(held);
    ASSERT_GE(fd, 0);
    // The files have to exist before this call, as the clean-up is part of starting. The service
    // from SetUp() had no storage and so left them alone.
    start([&](BackendService::Options& o) { o.storages = {storage}; });
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(held));
    ::close(fd);
}

// Query answers come in pages; the kiosk's client fetches every one.
TEST_F(ServiceLimits, QueryAnswersArePagedAndTheClientFetchesEveryPage) {
    start([](BackendService::Options& o) { o.queryPageDocuments = 100; });
    store->queue()->syncResult([&] {
        QList<QPair<QStringList, DocumentWrite>> writes;
        for (int i = 0; i < 450; ++i) {
            DocumentWrite w;
            // With i % 7 about 64 documents share each value of n, so page breaks fall among equal
            // keys; a document skipped or repeated there would show in the comparison. The owner
            // u1 is the user the tokens are issued for.
            w.data = {{"n", qint64(i % 7)}, {"owners", QVariantList{"u1"}}};
            // Padding to three digits, e000 to e449, makes the order of the ids as text the same
            // as their order as numbers.
            writes.append({{"events-v1", QStringLiteral("e%1").arg(i, 3, 10, QLatin1Char('0'))}, w});
        }
        return store->writeBatch(writes);
    });
    // A bare request first, since the client below joins the pages and would hide whether the
    // answer was split at all.
    Connection raw(service->port());
    const std::string query = R"({"query":{"collection":["events-v1"]}})";
    ASSERT_TRUE(raw.send(head("POST", "/store-v1/" + std::string(eventProject) + "/query",
                              "Authorization: " + token() + "\r\nContent-Length: " + std::to_string(query.size()) + "\r\n\r\n") + query));
    EXPECT_EQ(raw.status(), 200);
    EXPECT_TRUE(raw.receivedText(R"("more":true)"));

    RemoteStore::Options o;
    o.address = service->baseAddress();
    o.projectID = eventProject;
    o.token = [t = QString::fromStdString(token())] { return std::optional<QString>(t); };
    const auto remote = RemoteStore::open(o);
    auto ids = [](const QList<StoredDocument>& documents) {
        QStringList out;
        for (const auto& d : documents) out.append(d.id);
        return out;
    };
    QueryData ordered;
    ordered.collection = {"events-v1"};
    ordered.orders.append({FieldPath("n"), true});
    QueryData limited = ordered;
    // 250 is no multiple of the page size of 100, so the limit ends within a page: 100, 100 and
    // 50.
    limited.limit = 250;
    for (const QueryData& q : {ordered, limited}) {
        SCOPED_TRACE(q.limit);
        // The same query run directly on the store is the yardstick: the pages put together must
        // give the same ids in the same order. Each call runs on its own store's queue.
        const auto embedded = store->queue()->syncResult([&] { return store->runQuery(q); });
        const auto served = remote->queue()->syncResult([&] { return remote->runQuery(q); });
        ASSERT_FALSE(served.error);
        // A limit of 0 stands for no limit, so all 450 documents are expected.
        EXPECT_EQ(served.documents.size(), q.limit ? 250 : 450);
        EXPECT_EQ(ids(served.documents), ids(embedded.documents));
    }
}

// Two lengths, a length beside a transfer coding, or a coding other than
// chunked: refused, and the connection closed (no second request rides in).
TEST_F(ServiceLimits, AmbiguousFramingIsRefusedAndClosed) {
    const std::string bearer = "Authorization: " + token() + "\r\n";
    const std::string smuggled = head("GET", "/online.txt", "\r\n");
    // In "two lengths" a reader that takes 2 ends the body after "{}" and sees the GET as a new
    // request, while one that takes 40 swallows most of it. In "length and chunked" both readings
    // agree, as the last chunk is just five bytes long, and it must be refused all the same.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"two lengths", head("POST", reportPath, bearer + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}") + smuggled},
        {"length and chunked", head("POST", reportPath, bearer + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") + smuggled},
        {"unknown coding", head("POST", reportPath, bearer + "Transfer-Encoding: gzip\r\n\r\n") + smuggled},
        {"coding list", head("POST", reportPath, bearer + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n") + smuggled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(service->port());
        ASSERT_TRUE(connection.send(c.request));
        EXPECT_EQ(connection.status(), 400);
        EXPECT_TRUE(connection.closedByServer());
        EXPECT_EQ(connection.received().find("HTTP/1.1 ", 1), std::string::npos) << connection.received();
    }
}

// Many query arguments get an answer (past the limit a refusal, even where
// the connection's memory could not hold them).
TEST_F(ServiceLimits, ManyQueryArgumentsAreAnswered) {
    // The target grows from about 1.3 KB at 200 arguments to 7 KB at 1000 and 63 KB at 8000; the
    // two larger ones must get a proper 414, not a dropped connection.
    for (const auto& [count, status] : {std::pair{200, 200}, {1000, 414}, {8000, 414}}) {
        SCOPED_TRACE(count);
        std::string arguments;
        for (int i = 0; i < count; ++i) arguments += (i ? "&a" : "?a") + std::to_string(i) + "=1";
        Connection connection(service->port());
        ASSERT_TRUE(connection.send(head("GET", "/online.txt" + arguments, "\r\n")));
        EXPECT_EQ(connection.status(), status);
    }
    EXPECT_EQ(online(), 200);
}

// 200 clients behind one address (a NAT) are all served.
TEST_F(ServiceLimits, TwoHundredClientsBehindOneAddressAreServed) {
    std::vector<std::unique_ptr<Connection>> clients;
    const std::string request = head("GET", "/api-v1/user/token", "Authorization: " + token() + "\r\n\r\n");
    // All requests are sent before any answer is read, and the vector keeps every connection open,
    // so the 200 exist at the same time under the default cap.
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(clients.back()->send(request));
    }
    int served = 0;
    for (auto& c : clients) served += c->status() == 200;
    EXPECT_EQ(served, 200);
}

// Stored files are never sniffed nor run: a page is saved, not shown.
TEST_F(ServiceLimits, DownloadsAreServedSoThatNoPageRunsOnTheServicesOrigin) {
    const auto storage = std::make_shared<Storage>("limits-bucket", dir.filePath("objects"));
    start([&](BackendService::Options& o) { o.storages = {storage}; });
    const struct {
        const char* path;
        const char* type;
        bool attachment;
    } cases[] = {{"page.html", "text/html", true}, {"drawing.svg", "image/svg+xml", true}, {"photo.jpg", "image/jpeg", false},
                 {"movie.mp4", "video/mp4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString partial = storage->newPartialFile();
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The same script is stored under every type, so a difference in the headers comes from
        // the declared type and not from the content.
        file.write("<script>alert(1)</script>");
        file.close();
        StorageMetadata metadata;
        metadata.contentType = c.type;
        // storeObject() returns an error, empty on success, hence the ASSERT_FALSE.
        ASSERT_FALSE(storage->storeObject(c.path, partial, metadata));
        Connection connection(service->port());
        // No Authorization header is sent; the token in the address is what this request presents,
        // as a browser following a link would.
        ASSERT_TRUE(connection.send(head("GET", "/v0/b/limits-bucket/o/" + std::string(c.path) + "?alt=media&token=" + metadata.downloadToken.toStdString(), "\r\n")));
        ASSERT_EQ(connection.status(), 200);
        // status() needs just the first line, so the rest of the head may still be on its way; the
        // blank line marks it complete.
        ASSERT_TRUE(connection.receivedText("\r\n\r\n"));
        const std::string headers = connection.received();
        const size_t nosniff = headers.find("X-Content-Type-Options: nosniff\r\n");
        EXPECT_NE(nosniff, std::string::npos) << headers;
        EXPECT_EQ(headers.find("X-Content-Type-Options", nosniff + 1), std::string::npos) << "once: " << headers;
        EXPECT_NE(headers.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << headers;
        EXPECT_NE(headers.find("sandbox"), std::string::npos) << headers;
        // Compares both ways: pages and drawings must carry the header, and photos and films must
        // not.
        EXPECT_EQ(headers.find("Content-Disposition: attachment") != std::string::npos, c.attachment) << headers;
    }
}

namespace {

// Whether `openssl s_client` completes a handshake with the service at the version.
bool handshakes(int port, const char* version, const QStringList& extra = {}) {
    QProcess client;
    client.start("openssl", QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), version} + extra);
    // A tool that cannot be started counts as no handshake. The calls that expect success show
    // that openssl is there and works.
    if (!client.waitForStarted(5000)) return false;
    // s_client goes on to read its input after the handshake; the end of input makes it finish
    // instead of waiting.
    client.closeWriteChannel();
    if (!client.waitForFinished(15000)) {
        client.kill();
        client.waitForFinished(5000);
        return false;
    }
    const QByteArray out = client.readAllStandardOutput();
    // s_client prints "Cipher is (NONE)" when nothing was agreed, so finding "Cipher is " alone
    // would not prove a handshake.
    return client.exitCode() == 0 && out.contains("Cipher is ") && !out.contains("Cipher is (NONE)");
}

// A raw TLS client: sends the bytes, answers what the service says.
std::string overTls(int port, const std::string& bytes) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // The certificate is made for the test and no authority known to the client vouches for it, so
    // checking it would end the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    Connection connection(port);
    std::string answer;
    SSL* ssl = SSL_new(ctx);
    // The steps run in order and stop at the first failure, which leaves the answer empty.
    // SSL_set_fd() does not take over the descriptor; Connection still closes it.
    if (connection.connected() && SSL_set_fd(ssl, connection.fd()) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size())) {
        char buffer[4096];
        // Ends when the service closes, on an error, or when the socket's time-out makes the read
        // fail, so a silent server cannot hang the test.
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return answer;
}

}  // namespace

// TLS 1.2 and 1.3 only, with forward-secret AEAD suites; an over-size
// chunked body is answered inside the TLS stream.
TEST_F(ServiceLimits, TlsIsOneTwoOrOneThreeWithAeadSuitesOnly) {
    const auto certificate = ServiceCertificate::loadOrMake(dir.filePath("certificate"));
    ASSERT_TRUE(certificate);
    start([&](BackendService::Options& o) {
        o.tlsCertificatePem = certificate->certificatePem;
        o.tlsKeyPem = certificate->keyPem;
        o.maxBodyBytes = 1024;
    });
    // Level 0 lifts the client's own limits. Without it the client's library might refuse the old
    // versions itself, and the check would say nothing about the service.
    const QStringList anyCipher{"-cipher", "ALL:@SECLEVEL=0"};
    EXPECT_FALSE(handshakes(service->port(), "-tls1", anyCipher));
    EXPECT_FALSE(handshakes(service->port(), "-tls1_1", anyCipher));
    EXPECT_FALSE(handshakes(service->port(), "-tls1_2", {"-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"})) << "CBC with SHA-1";
    EXPECT_TRUE(handshakes(service->port(), "-tls1_2"));
    EXPECT_TRUE(handshakes(service->port(), "-tls1_3"));

    // 2048 bytes, written as hex 800 in the chunk line, against the maxBodyBytes of 1024 set
    // above.
    const std::string chunk(2048, 'x');
    const std::string answer = overTls(service->port(), head("POST", reportPath, "Authorization: " + token() + "\r\nTransfer-Encoding: chunked\r\n\r\n") +
                                                            "800\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
}

// Folders the service makes are this user's only whatever the umask, and a
// link put in place of the partial-upload folder is removed at start, not
// followed.
TEST_F(ServiceLimits, FoldersArePrivateAndALinkedPartialFolderIsNotFollowed) {
    // Under 022 a folder made with default rights gets 0755, so the 0700 expected below has to
    // come from the service. The umask belongs to the whole process, so the old value is put back
    // afterwards.
    const mode_t umaskBefore = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("objects")) && QDir().mkpath(dir.filePath("elsewhere")));
    QFile kept(dir.filePath("elsewhere/kept"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // QFile::link() takes the target first and the link's name second: objects/p now leads to the
    // folder elsewhere.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("objects/p")));
    const auto storage = std::make_shared<Storage>("limits-bucket", dir.filePath("objects"));
    start([&](BackendService::Options& o) { o.storages = {storage}; });
    EXPECT_FALSE(QFileInfo(dir.filePath("objects/p")).isSymLink());
    // Cleaning through the link would have deleted this file, as it lies where a leftover partial
    // file would appear to be.
    EXPECT_TRUE(QFile::exists(dir.filePath("elsewhere/kept")));

    Connection connection(service->port());
    ASSERT_TRUE(connection.send(head("POST", "/storage-v1/" + std::string(eventProject) + "/b/limits-bucket/o/users/u1/c.jpg",
                                     "Authorization: " + token() + "\r\nContent-Length: 4\r\n\r\njpeg")));
    EXPECT_EQ(connection.status(), 200);
    ::umask(umaskBefore);
    for (const char* folder : {"objects/p", "objects/o/users", "objects/o/users/u1", "objects/m/users", "objects/m/users/u1"}) {
        // lstat() looks at the entry itself; stat() would follow a link and report the folder
        // behind it.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath(folder)).constData(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // The mask keeps the permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(QFileInfo(storage->dataFile("users/u1/c.jpg")).size(), 4);
}

// A link put in place of the store file or a private file (the signing key,
// the certificate) is not followed: the file it names keeps its bytes.
TEST_F(ServiceLimits, LinksInPlaceOfTheStoreOrAPrivateFileAreNotFollowed) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere")));
    const QString target = dir.filePath("elsewhere/target");
    const QByteArray kept = "someone else's file";
    ASSERT_TRUE(writePrivateFile(target, kept));
    ASSERT_TRUE(QFile::link(target, dir.filePath("signing.key")));
    // The target is an ordinary readable file, so a result here would mean that the link had been
    // followed.
    EXPECT_FALSE(readPrivateFile(dir.filePath("signing.key")));
    // Writing replaces the link with a file of its own; the checks below confirm that the new
    // bytes are under this name and the old ones still in the target.
    ASSERT_TRUE(writePrivateFile(dir.filePath("signing.key"), "new key"));
    EXPECT_FALSE(QFileInfo(dir.filePath("signing.key")).isSymLink());
    EXPECT_EQ(readPrivateFile(dir.filePath("signing.key")), QByteArray("new key"));
    EXPECT_EQ(readPrivateFile(target), kept);

    // SQLite accepts an empty file as a new database, so following the link would succeed quietly
    // and leave its marks here, which makes this a sharper test than a file with foreign content.
    const QString empty = dir.filePath("elsewhere/empty");
    ASSERT_TRUE(writePrivateFile(empty, {}));
    ASSERT_TRUE(QFile::link(empty, dir.filePath("store.sqlite")));
    Store::open(dir.filePath("store.sqlite")).reset();
    EXPECT_EQ(QFileInfo(empty).size(), 0);
    // SQLite names its write-ahead log after the database file, so a log beside the target would
    // show that it had been opened even if its size stayed 0.
    EXPECT_FALSE(QFile::exists(empty + "-wal"));
}
