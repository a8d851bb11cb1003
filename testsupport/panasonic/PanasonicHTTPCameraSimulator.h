#pragma once
// A Panasonic camera's HTTP side for tests: "cam.cgi" answered from scripts
// (body, status, delay, silence) keyed by the raw query, every request
// recorded; the UPnP device description at "/dd.xml"; and an SSDP responder
// (for tests inside their own network namespace); a GENA server on its own
// port that takes SUBSCRIBE. Listens on its own 127.0.0.N at any free port, or
// on a given port.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace panasonicsim {

class PanasonicContentDirectory;

// The body of a "cam.cgi" answer whose result is `word`.
QByteArray resultAnswer(const QString& word);
// A fixture of the camera's recorded session ("tz91-allmenu.xml").
QByteArray fixture(const QString& name);
// A device description with two services on `base` ("http://127.0.0.5:1234");
// the ConnectionManager's event URL on `eventBase` when one is given.
QByteArray deviceDescription(const QString& base, bool withConnectionManager = true, const QString& eventBase = {});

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
    // Answers for every pairing request ("mode=accctrl&type=req_acc&..."),
    // whichever client asks; a script for the exact query comes first.
    void scriptPairing(Script script);
    // The body of every query without a script ("ok" at first).
    void setDefaultAnswer(QByteArray body);
    // Answers in turn for a raw query; the last one stays.
    void scriptSequence(const std::string& query, std::vector<Script> scripts);
    void setDescription(QByteArray description);

    std::vector<Request> requests() const;
    // Most requests the camera worked on at the same moment.
    int mostConcurrent() const;

    // The GENA server: SUBSCRIBE requests with their header lines in order,
    // answered in turn by `subscriptionAnswers` (the last one stays).
    struct Subscription {
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> header(const std::string& name) const;
    };
    struct SubscriptionAnswer {
        int status = 200;
        std::string sid = "uuid:4D454930-0100-1000-8001-A0F459D3C2B4-1";
        std::string timeout = "Second-300";
    };
    // The server's port, or 0 when it could not start.
    int startEventServer();
    QString eventBase() const;
    void scriptSubscriptions(std::vector<SubscriptionAnswer> answers);
    std::vector<Subscription> subscriptions() const;

    // After an accepted "startstream", sends `datagram` to the port it names
    // (from this address to the asking host) every `intervalMs` until
    // "stopstream" or stop().
    void enableLiveViewSender(QByteArray datagram, int intervalMs = 30);
    int liveViewDatagramsSent() const;

    // The card behind the ContentDirectory control URL ("/Server0/CDS_control").
    void setContentDirectory(std::shared_ptr<PanasonicContentDirectory> directory);
    // Each "capture" command writes `jpeg` on that card as its next picture
    // ("DO1000.JPG", then "DO1001.JPG", …) before it is answered.
    void writeShotsOnCapture(QByteArray jpeg);

    // Answers M-SEARCH for MediaServer:1 with LOCATION `location`.
    bool startSSDPResponder(const QString& location, const QString& usn);

private:
    void startLiveView(const std::string& host, int port);
    void writeShot();
    void stopLiveView();
    void answerSearches();
    void answerSubscriptions();

    std::string address_;
    int port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::vector<Script>> scripts_;
    std::optional<Script> pairingScript_;
    QByteArray description_;
    std::shared_ptr<PanasonicContentDirectory> contentDirectory_;
    std::optional<QByteArray> shotJpeg_;
    int shots_ = 0;
    // The live-view sender: its own lock, so a stop can join it.
    mutable std::mutex liveMutex_;
    std::condition_variable liveChanged_;
    std::optional<QByteArray> liveDatagram_;
    int liveIntervalMs_ = 30;
    bool liveStop_ = false;
    int liveSent_ = 0;
    std::thread liveThread_;
    QByteArray defaultAnswer_;
    std::vector<Request> requests_;
    int running_ = 0, mostConcurrent_ = 0;
    int ssdpSocket_ = -1;
    std::thread ssdpThread_;
    std::atomic<bool> ssdpStop_{false};  // ends the SSDP and GENA threads
    QByteArray ssdpAnswer_;
    int eventSocket_ = -1, eventPort_ = 0;
    std::thread eventThread_;
    std::vector<SubscriptionAnswer> subscriptionAnswers_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace panasonicsim
