#pragma once
// An OpenSSH server on a loopback address for the Sony SSH login: its own
// configuration, host key and PID file in a private folder, a system test
// user with a known password (PAM), TCP forwarding allowed. Needs root and
// openssh-server; `skipReason` says why it cannot run.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport::sonyptp {

class SonySSHServer {
public:
    static inline const QString user = QStringLiteral("tarnwell-sony-ssh");
    static inline const QString password = QStringLiteral("Sony-7s3-Pass");

    // Creates the test user and two host keys once per process; empty when
    // servers can run, else the reason.
    static QString prepare();
    // The path of host key "a" or "b".
    static QString hostKey(const QString& name);

    SonySSHServer() = default;
    ~SonySSHServer();
    // Starts sshd on address:port (0: a free port) with the given host key;
    // returns once it greets, or false after a bounded wait.
    bool start(const QString& address, const QString& hostKeyPath);
    quint16 port() const { return port_; }
    void stop();

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace testsupport::sonyptp
