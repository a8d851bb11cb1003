#pragma once
// One BlueZ stand-in per test: scripted LE peripherals with a GATT service,
// signal changes, power off and on, dropped links, failing connects, and
// every characteristic write recorded. The test process gets a private
// system bus (and QtBluetooth's LE switch) before main(), as QtBluetooth
// connects to the system bus once per process.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

class BleFake {
public:
    struct Peripheral {
        QString address;
        QString name;  // empty: advertises no name
        int rssi = -60;
        QStringList advertised;  // advertised service UUIDs
        QString service = QStringLiteral("FFE0");
        // UUID and BlueZ flags joined by "+", e.g. "write-without-response+write".
        QList<std::pair<QString, QString>> characteristics{{QStringLiteral("FFE1"), QStringLiteral("write-without-response+write")}};
    };
    struct Write {
        QString address;
        QString characteristic;
        QByteArray bytes;
        QString type;  // "command" (without response) or "request"
    };

    BleFake();
    ~BleFake();
    BleFake(const BleFake&) = delete;
    BleFake& operator=(const BleFake&) = delete;

    // False (with the reason in error()) when the stand-in could not start.
    bool ready() const { return ready_; }
    QString error() const { return error_; }

    bool addPeripheral(const Peripheral& peripheral);
    bool setRssi(const QString& address, int rssi);
    bool setPowered(bool on);
    bool drop(const QString& address);
    bool failConnect(const QString& address);

    // Writes seen so far (reads what the stand-in reported).
    QList<Write> writes();
    // Waits (the main loop turning) until at least n writes were seen.
    bool waitForWrites(int n, int timeoutMs = 10000);

private:
    bool send(const QString& line);
    void readLines();

    std::unique_ptr<QProcess> process_;
    QList<Write> writes_;
    QByteArray pending_;
    int acks_ = 0;
    bool ready_ = false;
    QString error_;
};

}  // namespace testsupport
