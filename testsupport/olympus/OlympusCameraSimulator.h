#pragma once
// An Olympus camera's CGI commands over HTTP for tests, answered from
// scripts per endpoint, every request recorded. Listens on its own 127.0.0.N
// at any free port.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace olympussim {

// The profile's command list: endpoints with the modes, live-view and
// preview sizes given, plus the optional power-off and erase endpoints.
struct Profile {
    QString model = QStringLiteral("E-M1MarkII");
    QString version = QStringLiteral("4.10");
    QString serial;  // none: the camera information names no serial number
    QStringList modes{QStringLiteral("rec"), QStringLiteral("play"), QStringLiteral("shutter")};
    QStringList liveViewSizes{QStringLiteral("0320x0240"), QStringLiteral("0640x0480"), QStringLiteral("0800x0600"),
                              QStringLiteral("1024x0768"), QStringLiteral("1280x0720")};
    QStringList previewSizes{QStringLiteral("1024"), QStringLiteral("1600"), QStringLiteral("1920"), QStringLiteral("2048")};
    bool powerOff = true;
    bool erase = true;
    bool playTargetSlot = true;
    bool doubleSlot = true;  // "DoubleslotSupport" in the camera information
    // The "desc" entries of "desclist": name, attribute ("set" or "get"),
    // current value and the offered values, as an E-M1 Mark II lists them.
    struct Property {
        QString name, attribute, value;
        QStringList values;
    };
    QList<Property> properties = defaultProperties();
    QString initialPlayTargetSlot = QStringLiteral("1");
    // The card: files and folders (attribute 0x10) by full path, dated
    // 15 January 2026 13:28:20 in the listing.
    struct File {
        QString path;  // "/DCIM/100OLYMP/P1010001.JPG"
        QByteArray bytes;
        int attributes = 0x20;
    };
    QList<File> card;  // "get_playtargetslot.cgi"; empty: no element
    static QList<Property> defaultProperties();
};
QByteArray commandList(const Profile& profile);
QByteArray cameraInfo(const Profile& profile);

class OlympusCameraSimulator {
public:
    struct Script {
        int status = 200;
        QByteArray body{};
        std::map<std::string, std::string> headers{};
        int delayMs = 0;
        bool silent = false;  // never answers, until the simulator stops
    };
    struct Request {
        std::string method;
        std::string path;   // "/get_caminfo.cgi"
        std::string query;  // raw
        std::string body;
    };

    explicit OlympusCameraSimulator(std::string address, Profile profile = {});
    ~OlympusCameraSimulator();

    // On `port` when given, else on any free one.
    bool start(int port = 0);
    void stop();
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    QString host() const { return QString::fromStdString(address_); }

    // Every answer of the endpoint ("get_caminfo.cgi").
    void script(const std::string& endpoint, Script script);
    // The next `times` answers of the endpoint, before its usual one.
    void scriptNext(const std::string& endpoint, Script script, int times = 1);

    // "exec_takemisc.cgi" with "com=startliveview&port=N" sends these
    // datagrams once, in order, from the camera's address to 127.0.0.1:N
    // (frames made with rtpFrame: reordered or without a marker as a test
    // needs). "com=stopliveview" stops the sending.
    void setLiveViewDatagrams(QList<QByteArray> datagrams);
    // Datagrams sent by the last live view.
    int liveViewDatagramsSent() const;
    // A camera's own live view instead: after "startliveview", frames of
    // `jpeg` every 50 ms until "stopliveview", their records telling that the
    // card is being written for the two frames after each "starttake"; the
    // recorded view ("getrecview") is `shot`.
    void setRunningLiveView(QByteArray jpeg, QByteArray shot);

    // The camera's state: its mode ("switch_cammode.cgi"), property values
    // ("set_camprop.cgi") and playback slot ("set_playtargetslot.cgi").
    QString mode() const;
    QString propertyValue(const QString& name) const;
    QString playTargetSlot() const;
    // Replaces the card's files.
    void setCard(QList<Profile::File> files);

    std::vector<Request> requests() const;
    // Paths of the requests, in order ("get_commandlist.cgi").
    std::vector<std::string> endpoints() const;
    int mostConcurrent() const;

private:
    void answer(const std::string& method, const std::string& path, const std::string& query, const std::string& body,
                int& status, std::string& content, std::map<std::string, std::string>& headers);

    std::string address_;
    Profile profile_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Script> scripts_;
    QString mode_;
    QString playTargetSlot_;
    void applyState(const std::string& endpoint, const std::string& query, const std::string& body);
    QByteArray stateAnswer(const std::string& endpoint, const std::string& query, int& status) const;
    std::map<std::string, std::deque<Script>> nextScripts_;
    std::vector<Request> requests_;
    int running_ = 0, mostConcurrent_ = 0;
    QList<QByteArray> liveViewDatagrams_;
    QByteArray runningFrame_, recordedView_;
    int writingFrames_ = 0;
    std::mutex liveViewMutex_;  // held while the sending thread starts or stops
    std::thread liveViewThread_;
    bool liveViewStop_ = false;
    int liveViewSent_ = 0;
    void startLiveView(int port);
    void stopLiveView();
    void stopLiveViewLocked();
};

}  // namespace olympussim
