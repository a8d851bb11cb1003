// The backend service under load: 1,000 concurrent requests alone, and the
// same 1,000 beside 8 slow clients (each in the middle of its head, adding a
// header line every second), in the same run. Each reports the 99th
// percentile of the requests' latencies and the process's peak resident
// memory above idle; the second also the ratio of its 99th percentile to
// the first's (1: the slow clients cost nothing).
#include "common/LoopbackConnect.h"
#include "common/SmokeRun.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ProcessMemory.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform::cloud;

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr const char* project = "bench-backend-events";
const int kRequests = benchsmoke::size(1000, 50);
constexpr int kSlowClients = 8;
// Kiosks come from addresses of their own; loopback offers many.
constexpr int kSourceAddresses = 32;

using benchcommon::connectFrom;


// Member order matters: store opens a file in dir, so dir comes first. One token, valid for 24
// hours, is signed once the service has started, and every request of a burst sends the same
// bytes. "Connection: close" asks the service to end the connection after its answer, which burst
// takes as the end of that answer.
struct Service {
    QTemporaryDir dir;
    std::shared_ptr<Store> store = Store::open(dir.filePath("events.sqlite"));
    std::unique_ptr<BackendService> service;
    std::string request;
    Service() {
        BackendService::Options options;
        options.eventProjectID = project;
        options.store = store;
        service = std::make_unique<BackendService>(options);
        if (!service->start()) qFatal("the service does not start");
        const QDateTime now = platform::Clock::shared().currentDate();
        const auto token = TokenSigner::forProject(project)->sign({"u1", "u1@example.com", TokenSigner::idKind, now, now.addSecs(24 * 3600)});
        request = "GET /api-v1/user/token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " + token.toStdString() + "\r\n\r\n";
    }
};

// Started by the first call, then shared by both benchmarks and the slow clients' thread. The
// benchmarks call it before they read idle memory, so its start isn't counted.
Service& service() {
    static Service s;
    return s;
}

// Sends `count` requests at once; each one's seconds from connect to the
// end of its answer. A request without an answer within 30 s counts as 30 s.
std::vector<double> burst(int count) {
    const Service& s = service();
    struct Pending {
        int fd;
        size_t sent = 0;
        BenchClock::time_point started;
        bool done = false;
    };
    std::vector<Pending> pending;
    std::vector<double> latencies;
    // Spreads the connections over the source addresses: 1000 requests over 32 make 31 or 32 each.
    // Braces evaluate left to right, so a request's clock starts once connectFrom has returned.
    for (int i = 0; i < count; ++i) pending.push_back({connectFrom(s.service->port(), i % kSourceAddresses, false), 0, BenchClock::now()});
    const auto deadline = BenchClock::now() + std::chrono::seconds(30);
    int open = count;
    std::vector<pollfd> polls;
    char buffer[16 * 1024];
    while (open > 0 && BenchClock::now() < deadline) {
        // Rebuilt every turn in the order of pending, without the finished requests; the loop
        // below relies on that order. A connection waits for POLLOUT until its whole request is
        // sent, then for POLLIN.
        polls.clear();
        for (const auto& p : pending)
            if (!p.done) polls.push_back({p.fd, short(p.sent < s.request.size() ? POLLOUT : POLLIN), 0});
        if (::poll(polls.data(), polls.size(), 1000) <= 0) continue;
        size_t k = 0;
        for (auto& p : pending) {
            // Skipped before k moves on, since a finished request has no entry in polls; otherwise
            // the results would shift to the wrong connections.
            if (p.done) continue;
            const pollfd& ready = polls[k++];
            if (!ready.revents) continue;
            bool finished = false;
            if (p.sent < s.request.size()) {
                // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE, which would
                // end the process. After a partial send, a later turn goes on from sent.
                const ssize_t n = ::send(p.fd, s.request.data() + p.sent, s.request.size() - p.sent, MSG_NOSIGNAL);
                if (n > 0) p.sent += size_t(n);
                else if (errno != EAGAIN) finished = true;
            } else {
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                finished = n == 0 || (n < 0 && errno != EAGAIN);
            }
            if (finished) {
                p.done = true;
                --open;
                ::close(p.fd);
                latencies.push_back(std::chrono::duration<double>(BenchClock::now() - p.started).count());
            }
        }
    }
    for (auto& p : pending)
        if (!p.done) {
            ::close(p.fd);
            // Exactly 30, because report counts the unanswered by comparing with 30.0.
            latencies.push_back(30);
        }
    return latencies;
}

// Sorts its own copy. 1000 values give index 990, the 991st smallest; 50 values give index 49
// (49.5 cut off), the largest.
double percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
}

// Clients that send a head one header line a second, reconnecting when the
// head deadline ends them.
class SlowClients {
public:
    SlowClients() {
        thread_ = std::thread([this] {
            const Service& s = service();
            std::vector<int> fds;
            auto open = [&](int i) {
                const int fd = connectFrom(s.service->port(), kSourceAddresses + i, true);
                // No blank line ends this head, so it stays open and the X-Slow lines sent later
                // still belong to it.
                const std::string start = "POST /api-v1/user/report-attribution HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                return fd;
            };
            for (int i = 0; i < kSlowClients; ++i) fds.push_back(open(i));
            // Held except while wait_for sleeps, so the destructor can't set stop_ between the
            // wait's test of it and the sleep. A notify falling there would be lost and the stop
            // delayed by up to a second.
            std::unique_lock lock(mutex_);
            for (int line = 0; !stop_.load(); ++line) {
                for (int i = 0; i < kSlowClients; ++i) {
                    const std::string header = "X-Slow-" + std::to_string(line) + ": 1\r\n";
                    if (::send(fds[size_t(i)], header.data(), header.size(), MSG_NOSIGNAL) <= 0) {
                        ::close(fds[size_t(i)]);
                        fds[size_t(i)] = open(i);
                    }
                }
                wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_.load(); });
            }
            for (int fd : fds) ::close(fd);
        });
    }
    // The join is required: destroying a joinable std::thread terminates the program. The thread
    // closes its own sockets before it returns.
    ~SlowClients() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
};

// Left by the first benchmark for the second, so their order matters. 0 means the first hasn't
// run, for instance when filtered out, and then no ratio is reported.
double aloneP99 = 0;

void report(benchmark::State& state, const std::vector<double>& latencies, qint64 idle, bool besideSlowClients) {
    const double p99 = percentile99(latencies);
    state.counters["p99_ms"] = p99 * 1000;
    // VmHWM is the peak of this whole process, which holds both the service and the bench's own
    // clients.
    state.counters["peak_MiB_over_idle"] = double(testsupport::processMemory("VmHWM:") - idle) / (1024 * 1024);
    state.counters["unanswered"] = double(std::count(latencies.begin(), latencies.end(), 30.0));
    if (besideSlowClients && aloneP99 > 0) state.counters["p99_ratio_to_alone"] = p99 / aloneP99;
}

void BM_ThousandRequestsAlone(benchmark::State& state) {
    service();
    std::vector<double> all;
    // The peak is reset first, so that a higher one from earlier work doesn't show in this
    // benchmark's number.
    testsupport::resetPeakMemory();
    const qint64 idle = testsupport::processMemory("VmRSS:");
    for (auto _ : state) {
        const auto latencies = burst(kRequests);
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    // Taken over the latencies of all iterations together, 5000 at full size, not averaged from
    // one percentile per burst.
    aloneP99 = percentile99(all);
    report(state, all, idle, false);
}
BENCHMARK(BM_ThousandRequestsAlone)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

void BM_ThousandRequestsBesideEightSlowClients(benchmark::State& state) {
    service();
    std::vector<double> all;
    testsupport::resetPeakMemory();
    const qint64 idle = testsupport::processMemory("VmRSS:");
    // Created after idle is read, so that the slow clients' memory counts too, and alive until the
    // function returns, past the last burst.
    SlowClients slow;
    for (auto _ : state) {
        const auto latencies = burst(kRequests);
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    report(state, all, idle, true);
}
BENCHMARK(BM_ThousandRequestsBesideEightSlowClients)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(benchsmoke::size(5, 1));

}  // namespace

int main(int argc, char** argv) {
    // Private data folder: the benchmark never touches the user's store.
    QTemporaryDir home;
    // Set before the application object and the first service() call, so that later folder lookups
    // find the temporary directory.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva-bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
