#pragma once
// tolva-backend as a process of its own for a test: started with the given
// arguments (waiting for its "serving" line), in the named network
// namespace when one is given, killed with SIGKILL, and killed at the end of
// the test if it still runs; and such a service with one operator signed
// up and in.
#include "platform/cloud/ServiceClient.h"
#include "testsupport/StablePort.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

namespace cloudtest {

class BackendProcess {
public:
    ~BackendProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // What the service printed up to its "serving" line; empty when it did not get there.
    QByteArray start(const QStringList& arguments, const QString& netns = {}) {
        // ip netns exec runs the service in its own place: its id is the service's.
        process_.setProgram(netns.isEmpty() ? QStringLiteral(TOLVA_BACKEND_PATH) : QStringLiteral("ip"));
        process_.setArguments(netns.isEmpty() ? arguments : QStringList{"netns", "exec", netns, QStringLiteral(TOLVA_BACKEND_PATH)} + arguments);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) return {};
        QByteArray out;
        while (!out.contains("serving")) {
            if (!process_.waitForReadyRead(10000)) {
                ADD_FAILURE() << "tolva-backend did not start: " << out.toStdString();
                return {};
            }
            out += process_.readAll();
        }
        return out;
    }
    void kill() {
        ::kill(pid_t(process_.processId()), SIGKILL);
        EXPECT_TRUE(process_.waitForFinished(10000));
    }

private:
    QProcess process_;
};

// Signs an operator up and in at the service's project: the token and the uid.
inline void signUpOperator(const QString& address, const QString& pin, const QString& project, QString& token, QString& uid) {
    platform::cloud::ServiceClient raw({address, pin, 10});
    const QByteArray account = QJsonDocument(QJsonObject{{"email", "op@example.com"}, {"password", "Secret-Passw0rd"}}).toJson();
    ASSERT_EQ(raw.request("POST", ("/auth-v1/" + project + "/signUp").toStdString(), account, {}).status, 200);
    const auto signedIn = raw.request("POST", ("/auth-v1/" + project + "/signIn").toStdString(), account, {});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
    token = QJsonDocument::fromJson(signedIn.body).object().value("idToken").toString();
    uid = QJsonDocument::fromJson(signedIn.body).object().value("uid").toString();
}

// The service in the test's folder on a port of its own, with one operator
// signed up and in.
struct SignedInService {
    QString address, pin, token, uid;
    QStringList arguments;
    BackendProcess process;

    void start(const QTemporaryDir& dir) {
        const int port = testsupport::stableServicePort();
        address = QStringLiteral("https://127.0.0.1:%1").arg(port);
        pin = dir.filePath("kiosk.pin");
        arguments = {"--project", "kept-events", "--gallery-project", "", "--listen", QStringLiteral("127.0.0.1:%1").arg(port),
                     "--data", dir.filePath("service")};
        ASSERT_FALSE(process.start(arguments).isEmpty());
        ASSERT_NO_FATAL_FAILURE(signUpOperator(address, pin, QStringLiteral("kept-events"), token, uid));
    }
};

}  // namespace cloudtest
