#pragma once
// A PAM configuration folder of a test's own: one service whose only rule
// hands the typed secret to a small script that accepts one password. Real
// PAM reads it through pam_start_confdir, so no system file is touched.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class PamService {
public:
    static inline const QString name = QStringLiteral("tolva-test");

    // `password` empty: the service denies everything (pam_deny).
    explicit PamService(const QString& password) {
        const QString script = dir_.filePath(QStringLiteral("check"));
        QFile s(script);
        s.open(QIODevice::WriteOnly);
        // The secret arrives on standard input, ended by a NUL byte.
        s.write(QStringLiteral("#!/bin/sh\n[ \"$(tr -d '\\000')\" = '%1' ]\n").arg(password).toUtf8());
        s.close();
        s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile service(dir_.filePath(name));
        service.open(QIODevice::WriteOnly);
        if (password.isEmpty()) service.write("auth required pam_deny.so\n");
        else service.write(QStringLiteral("auth required pam_exec.so quiet expose_authtok %1\n").arg(script).toUtf8());
    }
    QString confDir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

}  // namespace testsupport
