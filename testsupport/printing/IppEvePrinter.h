#pragma once
// ippeveprinter on loopback, a colour photo printer keeping the files of the
// jobs it receives (-k).
// Advertised, it needs DNS-SD, so it runs beside its own dbus-daemon and
// avahi-daemon. All of them live in the test process's own network and mount
// namespaces: a test binary calls enterPrivateNetwork() before main (while it
// has one thread), so that the printer, the daemons and every socket of the
// process see only a private loopback. Unadvertised, it needs only a bus of
// its own and runs on a free loopback port without namespaces.

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>

namespace testsupport {

class IppEvePrinter {
public:
    // Unshares network and mount namespaces, brings loopback up and puts a
    // private tmpfs over /run/avahi-daemon. False (see whyNoPrivateNetwork())
    // without root or once the process has more than one thread.
    static bool enterPrivateNetwork();
    static bool inPrivateNetwork();
    static const QString& whyNoPrivateNetwork();

    // Starts the daemons (once per process) and the printer on `port`;
    // running() tells whether it answers within the time-out.
    IppEvePrinter(const QString& name, int port);
    // Not advertised (-r off), on a free port of 127.0.0.1, in the host's
    // network; its address is written into the printer record by hand.
    explicit IppEvePrinter(const QString& name);
    ~IppEvePrinter();

    bool running() const { return running_; }
    // Why it is not running (empty when it is).
    const QString& failure() const { return failure_; }
    QUrl url() const;
    // The kept documents of the finished jobs, oldest first (a job's file is
    // written while the job is still open; none while the printer does not
    // answer).
    QStringList keptFiles() const;
    // The paper a job asked for, as the printer holds its attributes: the
    // media-size of its "media-col" (hundredths of a millimetre) and its
    // "media" keyword, each where the job gave it.
    struct Paper {
        std::optional<QSize> size;
        QString keyword;
    };
    // The paper of the job of a kept file; none when the printer does not
    // answer or knows no such job.
    std::optional<Paper> paperOf(const QString& keptFile) const;
    // Stops the printer (it then refuses connections).
    void stop();
    QString output();

private:
    // Ids of the jobs still pending or processing; none when it cannot tell.
    std::optional<QSet<int>> unfinishedJobs() const;
    void start(const QString& name, const QString& busAddress, const QStringList& extraArguments);

    QTemporaryDir spool_;
    QProcess process_;
    int port_ = 0;
    bool running_ = false;
    QString failure_;
};

}  // namespace testsupport
