#pragma once
// tolva-backend as a process of its own for a test: started with the given
// arguments (waiting for its "serving" line), killed with SIGKILL, and
// killed at the end of the test if it still runs.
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
    QByteArray start(const QStringList& arguments) {
        process_.setProgram(QStringLiteral(TOLVA_BACKEND_PATH));
        process_.setArguments(arguments);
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
