#pragma once
// An OpenSSH server on a loopback address for login and tunnel tests: its own
// configuration, host key and PID file in a private folder, a system test
// user with a known password (PAM), TCP forwarding allowed. Needs root and
// openssh-server; `prepare` says why it cannot run.

#include <QProcess>
#include <QString>

namespace testsupport {

class Sshd {
public:
    // Creates the user with this password (once per user and process) and
    // the host keys "a" and "b" (once per process); empty when servers can
    // run, else the reason.
    static QString prepare(const QString& user, const QString& password);
    // The path of host key "a" or "b".
    static QString hostKey(const QString& name);

    Sshd() = default;
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;
    ~Sshd();
    // Starts sshd on a free port of the address with the given host key; with
    // `passwordMethod` false it offers keyboard-interactive logins only.
    // Returns once it greets, or false after a bounded wait.
    bool start(const QString& address, const QString& hostKeyPath, bool passwordMethod = true);
    quint16 port() const { return port_; }
    void stop();

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace testsupport
