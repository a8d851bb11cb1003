#pragma once
// Benchmarks beside a peer (a camera simulator) in a forked child: the
// measured process shares no threads or event loop with it. The child makes
// the peer inside its own QCoreApplication and hands `publish` one trivially
// copyable value (its port, say); it lives until the benchmarks have run.
// Call from main() before any thread starts.

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace benchcommon {

template <class Answer>
int runBesideForkedPeer(int argc, char** argv, const std::function<void(const std::function<void(const Answer&)>& publish)>& serve,
                        Answer& answer, const std::function<void()>& afterBenchmarks = {}) {
    static_assert(std::is_trivially_copyable_v<Answer>);
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return 1;
    const pid_t peer = ::fork();
    if (peer < 0) return 1;
    if (peer == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        QCoreApplication app(argc, argv);
        serve([&](const Answer& value) {
            if (::write(ready[1], &value, sizeof value) != sizeof value) ::_exit(1);
            ::close(ready[1]);
            char byte;
            while (::read(stop[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    Answer got{};
    if (::read(ready[0], &got, sizeof got) == sizeof got) answer = got;
    ::close(ready[0]);

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (afterBenchmarks) afterBenchmarks();
    benchmark::Shutdown();
    ::close(stop[1]);
    ::waitpid(peer, nullptr, 0);
    return 0;
}

}  // namespace benchcommon
