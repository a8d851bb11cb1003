#pragma once
// For tests that force an interleaving: a thread of this process that sleeps
// (waits on a lock, a condition or a queue), read from /proc, so that a test
// holding a lock knows the other thread has come to wait for it.

#include <QFile>
#include <QString>
#include <atomic>
#include <functional>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace threadstate {

inline bool isSleeping(pid_t tid) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.read(4096);
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) == 'S';
}

// Runs `work` on a thread of its own; done() once it returned, waiting() once
// it has returned or sleeps.
class Worker {
public:
    explicit Worker(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              tid_ = gettid();
              work();
              done_ = true;
          }) {}
    ~Worker() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    bool waiting() const { return done_ || (tid_ != 0 && isSleeping(tid_)); }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace threadstate
