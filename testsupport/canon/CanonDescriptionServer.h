#pragma once
// The HTTP side of the Canon simulator: the UPnP device description at
// /upnp/CameraDevDesc.xml on its loopback address (port 49152 on a camera;
// any free port in tests). Answers can be held back until released.

#include <QString>
#include <QUrl>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace testsupport {

class CanonDescriptionServer {
public:
    static constexpr quint16 cameraPort = 49152;

    struct Description {
        QString friendlyName = QStringLiteral("EOSR6_0123");
        QString manufacturer = QStringLiteral("Canon Inc.");
        QString modelName = QStringLiteral("Camera 1.0/Canon EOS R6");
        QString serialNumber = QStringLiteral("0123456789ab");
        QString udn = QStringLiteral("uuid:00000000-0000-0000-0001-60128B7C2A55");
        std::optional<QString> targetId = QStringLiteral("uuid:01234567-89AB-CDEF-0123-456789ABCDEF");
    };
    static QByteArray descriptionXML(const Description& description);

    CanonDescriptionServer(QString address, quint16 port = 0);
    ~CanonDescriptionServer();
    // False when the server is not running within 10 s.
    bool start();
    void setBody(QByteArray body);
    // Held answers wait (at most 10 s) until released.
    void setHoldAnswers(bool hold);
    int requestCount() const;
    QUrl descriptionURL() const;
    // A NOTIFY of a Canon camera whose LOCATION is this server.
    QByteArray notifyPacket() const;

private:
    QString address_;
    int port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    QByteArray body_;
    bool hold_ = false;
    int requests_ = 0;
};

}  // namespace testsupport
