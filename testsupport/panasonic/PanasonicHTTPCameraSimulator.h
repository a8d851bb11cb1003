#pragma once
// A Panasonic camera's HTTP side for tests: "cam.cgi" answered from scripts
// (body, status, delay, silence) keyed by the raw query, every request
// recorded; the UPnP device description at "/dd.xml"; and an SSDP responder
// (for tests inside their own network namespace). Listens on its own
// 127.0.0.N at any free port, or on a given port.

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace panasonicsim {

// The body of a "cam.cgi" answer whose result is `word`.
QByteArray resultAnswer(const QString& word);
// A fixture of the camera's recorded session ("tz91-allmenu.xml").
QByteArray fixture(const QString& name);
// A device description with two services on `base` ("http://127.0.0.5:1234").
QByteArray deviceDescription(const QString& base, bool withConnectionManager = true);

class PanasonicHTTPCameraSimulator {
public:
    struct Script {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        bool silent = false;  // never answers, until the simulator stops
    };
    struct Request {
        std::string target;  // path and query as sent
        std::string query;   // the raw query
    };

    explicit PanasonicHTTPCameraSimulator(std::string address, int port = 0);
    ~PanasonicHTTPCameraSimulator();

    bool start();
    void stop();
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // "127.0.0.5:41234": a host name that carries the port.
    QString hostWithPort() const;

    // Answers for a raw query ("mode=getinfo&type=capability"); others get "ok".
    void script(const std::string& query, Script script);
    void setDescription(QByteArray description);

    std::vector<Request> requests() const;
    // Most requests the camera worked on at the same moment.
    int mostConcurrent() const;

    // Answers M-SEARCH for MediaServer:1 with LOCATION `location`.
    bool startSSDPResponder(const QString& location, const QString& usn);

private:
    void answerSearches();

    std::string address_;
    int port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Script> scripts_;
    QByteArray description_;
    std::vector<Request> requests_;
    int running_ = 0, mostConcurrent_ = 0;
    int ssdpSocket_ = -1;
    std::thread ssdpThread_;
    bool ssdpStop_ = false;
    QByteArray ssdpAnswer_;
};

}  // namespace panasonicsim
