#pragma once
// Network namespaces for tests: made with `ip netns add`, removed with the
// object; a scope guard moves the calling thread into one (sockets made by
// the thread meanwhile belong to it). Needs root; tests skip without.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace netns {

inline bool run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForFinished(30000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// ip commands, one per line, as "ip -n <ns> ..." (or plain "ip ..." when ns is empty).
inline bool ip(const QString& ns, const QStringList& lines) {
    for (const QString& line : lines) {
        QStringList args = line.split(' ', Qt::SkipEmptyParts);
        if (!ns.isEmpty()) args = QStringList{"-n", ns} + args;
        QString output;
        if (!run("ip", args, &output)) {
            ADD_FAILURE() << "ip " << args.join(' ').toStdString() << ": " << output.toStdString();
            return false;
        }
    }
    return true;
}

class Namespace {
public:
    explicit Namespace(const QString& tag = QStringLiteral("twlnet")) {
        static int counter = 0;
        name_ = QStringLiteral("%1-%2-%3").arg(tag).arg(::getpid()).arg(++counter);
        created_ = run("ip", {"netns", "add", name_}) && run("ip", {"-n", name_, "link", "set", "lo", "up"});
    }
    ~Namespace() {
        if (created_) run("ip", {"netns", "del", name_});
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    bool created() const { return created_; }
    const QString& name() const { return name_; }

private:
    QString name_;
    bool created_ = false;
};

// Moves the calling thread into the namespace until the guard ends.
class Enter {
public:
    explicit Enter(const Namespace& ns) {
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/var/run/netns/" + ns.name()).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~Enter() {
        if (entered_) (void)::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    bool entered() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

// Two namespaces joined by a veth pair: "en0" 10.88.0.1/24 in the first,
// "en0" 10.88.0.2/24 in the second, multicast routed over them.
struct Pair {
    Namespace a{QStringLiteral("twla")};
    Namespace b{QStringLiteral("twlb")};
    bool ok = false;
    Pair() {
        if (!a.created() || !b.created()) return;
        ok = ip("", {"link add twlv" + QString::number(::getpid()) + " netns " + a.name() + " type veth peer name en0 netns " +
                      b.name()}) &&
             ip(a.name(), {"link set twlv" + QString::number(::getpid()) + " name en0", "addr add 10.88.0.1/24 dev en0",
                           "link set en0 up", "route add 224.0.0.0/4 dev en0"}) &&
             ip(b.name(), {"addr add 10.88.0.2/24 dev en0", "link set en0 up", "route add 224.0.0.0/4 dev en0"});
    }
};

}  // namespace netns

#define NETNS_PAIR_OR_SKIP(pair)                                                   \
    netns::Pair pair;                                                              \
    if (!pair.a.created() || !pair.b.created())                                    \
        GTEST_SKIP() << "network namespaces cannot be created here (needs root)"; \
    ASSERT_TRUE(pair.ok)
