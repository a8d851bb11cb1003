#pragma once
// A Sony Wi-Fi camera of the JSON-RPC family, seen from the network: the UPnP
// description on <address>:64321/dd.xml, the camera API ("camera", "system",
// "avContent") on <address>:8080/sony/<service>, the postview JPEGs, the
// live-view stream and the card contents. getEvent with long polling is held
// up to about 1 s while no event is queued; setters are echoed as events.
// Knobs: error codes, empty bodies, HTTP statuses, held (slow) answers, a
// dead camera. Thread-safe; the servers run on threads of their own.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport::sonyhttp {

class SonyHTTPCameraSimulator {
public:
    static constexpr int descriptionPort = 64321;
    static constexpr int apiPort = 8080;

    explicit SonyHTTPCameraSimulator(std::string address, QString model = QStringLiteral("ILCE-7M3"));
    ~SonyHTTPCameraSimulator();

    // Binds both ports; false when either cannot be bound within 10 s.
    bool start();
    // The first of 127.0.0.<first> to .<last> where both ports are free (test
    // processes run side by side); none when every one is taken.
    static std::unique_ptr<SonyHTTPCameraSimulator> startOnFreeAddress(int first = 131, int last = 139,
                                                                       QString model = QStringLiteral("ILCE-7M3"));
    void stop();
    // Stops answering on the API port (connections are refused) or listens again.
    bool setAPIListening(bool listening);

    QString address() const { return QString::fromStdString(address_); }
    QUrl descriptionURL() const;
    QUrl apiURL(const QString& path) const;
    QString uuid() const { return QStringLiteral("12345678-1234-5678-9abc-0123456789ab"); }
    // A NOTIFY announcing the camera's ScalarWebAPI service.
    QByteArray notifyMessage() const;
    // The answer to an M-SEARCH for the service.
    QByteArray searchResponse() const;
    // Answers M-SEARCH (for the ScalarWebAPI service or ssdp:all) on UDP
    // 239.255.255.250:1900, joined on the simulator's address. The socket
    // belongs to the caller's network namespace. False when it cannot bind.
    bool startSSDPResponder();
    int searchesAnswered() const { return searchesAnswered_.load(); }

    struct Request {
        QString service;
        QString method;
        QJsonArray params;
        QString version;
    };
    std::vector<Request> requests() const;
    int count(const QString& method) const;
    std::vector<Request> requestsNamed(const QString& method) const;
    // Waits (real time) until `method` has been asked `n` times.
    bool waitForCount(const QString& method, int n, int timeoutMs = 10000) const;
    void clearRequests();

    // --- description
    // Services listed as (type, action-list URL); the default lists guide,
    // camera, system and avContent at http://<address>:8080/sony.
    void setServices(std::vector<std::pair<QString, QString>> services);
    void setDescriptionBody(std::optional<QByteArray> body);

    // --- camera state and events
    void setAvailableAPIs(const QStringList& names, bool announce = true);
    QStringList availableAPIs() const;
    void pushEvent(const QJsonObject& event);
    // Queued together, so that one getEvent answer carries them all.
    void pushEvents(const QList<QJsonObject>& events);
    void setApplicationVersion(const QString& version);
    void setCameraFunction(const QString& function);
    QString cameraFunction() const;
    // An empty result sends no result event.
    void setCameraFunctionResult(const QString& result);
    void setMethodTypeVersionsOfGetEvent(const QStringList& versions);
    void setStorage(std::optional<QJsonObject> storage);
    void setContShootingMode(const QString& mode, const QStringList& candidates);

    // --- knobs for one method: the next `times` answers (-1: all)
    void answerWithError(const QString& method, int code, int times = -1);
    void answerWithHTTPStatus(const QString& method, int status, const std::string& body, int times = -1);
    // Answers of the method wait until released (or the simulator stops).
    void holdAnswers(const QString& method, bool hold);
    void clearKnobs();
    // Every request waits until the camera is alive again (or stops).
    void setDead(bool dead);

    // --- shooting
    // actTakePicture and awaitTakePicture answer 40403 this many times before the postview.
    void setStillCaptureBusyAnswers(int n);
    QByteArray postviewJPEG() const;
    void setPostviewJPEG(QByteArray jpeg);
    int postviewDownloads() const;
    QString postviewURL() const;

    // --- live view: the stream sends these pieces, then either ends or
    // repeats image packets of the current JPEG until the client leaves.
    void setLiveViewScript(std::vector<QByteArray> pieces, bool endAfterScript);
    void setLiveViewSizes(const QJsonArray& sizes);
    int liveViewConnections() const;

    // --- card
    struct Content {
        QString uri;
        QStringList fileNames;
        QString kind = QStringLiteral("still");
        bool isProtected = false;
    };
    void setContents(std::vector<Content> contents);
    // `count` JPEG stills named DSC0nnnn.JPG.
    void setStillContents(int count);
    std::vector<Content> contents() const;
    void setContentListCap(int maximum);  // a page holds at most this many entries
    QByteArray contentBytes(const QString& fileName) const;

private:
    void route();
    std::string handleRPC(const QString& service, const std::string& body, int& status);
    QJsonValue answer(const QString& service, const QString& method, const QJsonArray& params, std::optional<QJsonArray>& error,
                      std::unique_lock<std::mutex>& lock);
    QJsonArray eventsLocked(bool full);
    void queueEventLocked(const QJsonObject& event);
    QJsonObject availableApiEventLocked() const;
    QJsonArray contentEntryLocked(const Content& content) const;
    QString contentURL(const QString& kind, const QString& name) const;
    bool listen(httplib::Server& server, int port, std::thread& thread);

    struct Knob {
        int errorCode = 0;
        int httpStatus = 0;
        std::string httpBody;
        int times = 0;
    };

    const std::string address_;
    const QString model_;
    void answerSearches();
    std::thread ssdpThread_;
    int ssdpSocket_ = -1;
    std::atomic<bool> ssdpStop_{false};
    std::atomic<int> searchesAnswered_{0};
    std::unique_ptr<httplib::Server> description_;
    std::unique_ptr<httplib::Server> api_;
    std::thread descriptionThread_;
    std::thread apiThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool dead_ = false;
    std::vector<Request> requests_;
    std::vector<std::pair<QString, QString>> services_;
    std::optional<QByteArray> descriptionBody_;
    QStringList availableAPIs_;
    std::deque<QJsonObject> pendingEvents_;
    QString applicationVersion_ = QStringLiteral("2.1.4");
    QString cameraFunction_ = QStringLiteral("Remote Shooting");
    QString cameraFunctionResult_ = QStringLiteral("Success");
    QStringList getEventVersions_{QStringLiteral("1.0"), QStringLiteral("1.2"), QStringLiteral("1.1")};
    std::optional<QJsonObject> storage_;
    QString contShootingMode_ = QStringLiteral("Single");
    QStringList contShootingModes_{QStringLiteral("Single"), QStringLiteral("Continuous")};
    std::map<QString, Knob> knobs_;
    std::map<QString, bool> held_;
    int busyAnswers_ = 0;
    QByteArray postview_;
    int postviewDownloads_ = 0;
    int postviewCounter_ = 0;
    std::vector<QByteArray> liveViewScript_;
    bool liveViewEnds_ = false;
    QJsonArray liveViewSizes_;
    int liveViewConnections_ = 0;
    std::vector<Content> contents_;
    int contentListCap_ = 100;
};

}  // namespace testsupport::sonyhttp
