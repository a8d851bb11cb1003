#pragma once
// The camera's SSH server for the Sony SSH login: sshd on the camera's
// loopback address with the Sony test user. Needs root and openssh-server;
// `prepare` says why it cannot run.

#include "testsupport/sshd/Sshd.h"

namespace testsupport::sonyptp {

class SonySSHServer : public testsupport::Sshd {
public:
    static inline const QString user = QStringLiteral("tarnwell-sony-ssh");
    static inline const QString password = QStringLiteral("Sony-7s3-Pass");

    // Creates the test user and the host keys once per process; empty when
    // servers can run, else the reason.
    static QString prepare() { return Sshd::prepare(user, password); }
};

}  // namespace testsupport::sonyptp
