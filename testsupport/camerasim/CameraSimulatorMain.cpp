// A simulated camera as its own process:
//   camera_simulator --profile canon|sonyhttp|sonyptp|nikon|fujifilm|adaptable|olympus|panasonic --address A [--pair]
//                    [--announce-to 239.255.255.250:1900] [--announce-every-ms 1000] [--card-file F ...]
// Prints "ready" once it serves. Reads commands on standard input, one a
// line: "pair" (the operator confirms the pairing on the camera), "quit".
// It ends when its standard input closes or its parent dies.

#include "testsupport/camerasim/SimulatedCameras.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // Dies with the process that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    // The generated pictures need fonts, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption profile("profile", "The camera: " + testsupport::simulatedCameraProfiles().join(", "), "name");
    const QCommandLineOption address("address", "The address it serves on (loopback, or the kiosk's gateway for a camera that is its own access point).", "address", "127.0.0.2");
    const QCommandLineOption pair("pair", "The camera waits for the operator's confirmation of a new host.");
    const QCommandLineOption announceTo("announce-to", "Where its announcements go.", "host:port", "239.255.255.250:1900");
    const QCommandLineOption announceEvery("announce-every-ms", "The pause between announcements.", "ms", "1000");
    const QCommandLineOption cardFile("card-file", "A file on the camera's card (repeatable).", "path");
    parser.addOptions({profile, address, pair, announceTo, announceEvery, cardFile});
    parser.process(app);

    testsupport::SimulatedCameraOptions options;
    options.address = parser.value(address);
    options.pairMode = parser.isSet(pair);
    for (const QString& path : parser.values(cardFile)) {
        QFile file(path);
        // A card file is a photo or a clip: anything past this is no test's.
        constexpr qint64 largest = qint64(256) << 20;
        if (!file.open(QIODevice::ReadOnly) || file.size() > largest) {
            std::fprintf(stderr, "camera_simulator: cannot put %s on the card\n", qPrintable(path));
            return 2;
        }
        options.cardFiles.append({QFileInfo(path).fileName(), file.readAll()});
    }
    QString error;
    auto camera = testsupport::startSimulatedCamera(parser.value(profile), options, &error);
    if (!camera) {
        std::fprintf(stderr, "camera_simulator: %s\n", qPrintable(error));
        return 2;
    }

    QUdpSocket announcer;
    const QString target = parser.value(announceTo);
    const QHostAddress group(target.section(':', 0, 0));
    const quint16 port = quint16(target.section(':', 1, 1).toUInt());
    if (group.isMulticast()) {
        announcer.bind(QHostAddress::AnyIPv4, 0);
        announcer.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        announcer.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    }
    QTimer announcing;
    const QByteArray datagram = camera->announcement();
    QObject::connect(&announcing, &QTimer::timeout, [&] {
        if (!datagram.isEmpty() && port != 0) announcer.writeDatagram(datagram, group, port);
    });
    announcing.start(std::max(50, parser.value(announceEvery).toInt()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return app.quit();
        pending.append(buffer, n);
        // A line is a command; an endless line is not kept.
        if (pending.size() > 4096) pending.clear();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "pair") camera->confirmPairing();
            else if (command == "quit") return app.quit();
        }
    });

    std::printf("ready %s %s\n", qPrintable(parser.value(profile)), qPrintable(options.address));
    std::fflush(stdout);
    return app.exec();
}
