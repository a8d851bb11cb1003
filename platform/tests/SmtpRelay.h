#pragma once
// The SMTP relay of the tests (smtp_relay.py, aiosmtpd with STARTTLS and
// sign-in required), on loopback, or on the loopback of a named network
// namespace; each accepted message is a file in its folder. The including
// target defines TOLVA_SMTP_RELAY_SCRIPT and TOLVA_SMTP_TEST_DATA_DIR.
#include "platform/cloud/MailRelay.h"
#include "testsupport/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace cloudtest {

inline const QString relayUser = QStringLiteral("relay-user");
inline const QString relayPassword = QStringLiteral("s3cret pass-phrase");
inline const QString relayCertFile = QStringLiteral(TOLVA_SMTP_TEST_DATA_DIR "/smtp-test-cert.pem");

class SmtpRelay {
public:
    explicit SmtpRelay(const QStringList& extra = {}, const QString& netns = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments = QStringList{QStringLiteral(TOLVA_SMTP_RELAY_SCRIPT), "--cert", relayCertFile, "--key",
                                                  QStringLiteral(TOLVA_SMTP_TEST_DATA_DIR "/smtp-test-key.pem"), "--out", out_.path(),
                                                  "--user", relayUser, "--password", relayPassword} +
                                      extra;
        // ip netns exec runs the relay in its own place: its id is the relay's.
        if (netns.isEmpty()) process_.start(QStringLiteral("/usr/bin/python3"), arguments);
        else process_.start(QStringLiteral("ip"), QStringList{"netns", "exec", netns, QStringLiteral("/usr/bin/python3")} + arguments);
        if (!process_.waitForStarted(10000)) return;
        QByteArray seen;
        testsupport::spinUntil([&] {
            seen += process_.readAllStandardOutput();
            return seen.contains('\n') || process_.state() != QProcess::Running;
        }, 20000);
        static const QRegularExpression line(QStringLiteral("PORT (\\d+)"));
        port_ = line.match(QString::fromLatin1(seen)).captured(1).toInt();
    }
    ~SmtpRelay() {
        process_.kill();
        process_.waitForFinished(10000);
    }
    int port() const { return port_; }
    QStringList messages() const {
        QStringList texts;
        const QDir dir(out_.path());
        for (const QString& name : dir.entryList({"*.eml"}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) texts << QString::fromUtf8(f.readAll());
        }
        return texts;
    }
    platform::cloud::MailRelaySettings settings() const {
        platform::cloud::MailRelaySettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port_;
        s.username = relayUser;
        s.password = relayPassword;
        s.from = QStringLiteral("photos@tolva.test");
        s.caFile = relayCertFile;
        return s;
    }

private:
    QTemporaryDir out_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace cloudtest
