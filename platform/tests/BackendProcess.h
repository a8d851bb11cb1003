#pragma once
// tolva-backend as a process of its own for a test: started with the given
// arguments (waiting for its "serving" line), in the named network
// namespace when one is given, killed with SIGKILL, and killed at the end of
// the test if it still runs.
#include <QProcess>
#include <QString>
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

}  // namespace cloudtest
