#pragma once
// The end-to-end runs against tolva-backend as a service of its own on the
// network: the service's process with a seed, the program's environment
// files naming it, and processes started on another machine (a network
// namespace, when one is named).
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace tolva::e2e {

inline constexpr const char* eventProject = "tolva-events-prod";
inline constexpr const char* galleryProject = "brismere-galleries-prod";

// The program's environment file with SERVICE_ADDRESS added, written where
// the program reads it in place of its own.
inline bool writeEnvironmentFile(const QString& name, const QString& address) {
    QFile own(QStringLiteral(":/environments/") + name);
    if (!own.open(QIODevice::ReadOnly)) return false;
    QByteArray text = own.readAll();
    text.replace("</dict>", "  <key>SERVICE_ADDRESS</key>\n  <string>" + address.toUtf8() + "</string>\n</dict>");
    const QString folder = platform::Folders::config() + QStringLiteral("/environments");
    QDir().mkpath(folder);
    QFile out(folder + '/' + name);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
}

// Both environments of the program name the service at address.
inline bool writeEnvironmentFiles(const QString& address) {
    return writeEnvironmentFile(QStringLiteral("tolva-events-PROD.plist"), address) &&
           writeEnvironmentFile(QStringLiteral("tolva-events-brismere-PROD.plist"), address);
}

// The certificate fingerprint this machine pinned for the service at
// address (empty: none).
inline QString pinnedFingerprint(const QString& address) {
    QFile pin(platform::cloud::ServiceClient::pinFileFor(address));
    return pin.open(QIODevice::ReadOnly) ? QString::fromLatin1(pin.readAll().trimmed()) : QString();
}

// Starts the program in the network namespace netns (this machine's when
// empty); it ends with the test's process.
inline void startOnMachine(QProcess& process, const QString& netns, const QString& program, const QStringList& arguments) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (netns.isEmpty()) return process.start(program, arguments);
    process.start(QStringLiteral("ip"), QStringList{"netns", "exec", netns, program} + arguments);
}

struct ServiceProcess {
    QTemporaryDir data;
    QProcess process;
    QString address, fingerprint;
    QString email, password;
    // The machine it runs on: the service's namespace, if the run names one.
    QString netns = qEnvironmentVariable("TOLVA_E2E_SERVICE_NETNS");

    ~ServiceProcess() {
        process.kill();
        process.waitForFinished(10000);
    }
    QProcess* run(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        startOnMachine(process, netns, QStringLiteral(TOLVA_BACKEND_PATH),
                       QStringList{"--project", eventProject, "--gallery-project", galleryProject, "--data", data.path()} + arguments);
        return &process;
    }
    // Loads the seed, then serves on host:port over HTTPS (with `serving`
    // added to its arguments).
    void start(const QString& host, int port, const QString& seedFile = QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"),
               const QStringList& serving = {}) {
        ASSERT_TRUE(data.isValid());
        run({"--load-seed", seedFile});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString seeded = QString::fromUtf8(process.readAll());
        ASSERT_EQ(process.exitCode(), 0) << seeded.toStdString();
        const auto found = QRegularExpression(QStringLiteral("Operator account: (\\S+)  password: (\\S+)")).match(seeded);
        ASSERT_TRUE(found.hasMatch()) << seeded.toStdString();
        email = found.captured(1);
        password = found.captured(2);
        run(QStringList{"--listen", QStringLiteral("%1:%2").arg(host).arg(port)} + serving);
        QByteArray out;
        while (!out.contains("serving")) {
            ASSERT_TRUE(process.waitForReadyRead(30000)) << out.toStdString();
            out += process.readAll();
        }
        address = QStringLiteral("https://%1:%2").arg(host).arg(port);
        const auto printed = QRegularExpression(QStringLiteral("fingerprint SHA256 (\\S+)")).match(QString::fromUtf8(out));
        ASSERT_TRUE(printed.hasMatch()) << out.toStdString();
        fingerprint = printed.captured(1);
    }
};

}  // namespace tolva::e2e
