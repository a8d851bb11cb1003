#pragma once
// The backend service's AI portrait jobs: "image" opens a job document
// "vivrel/<docId>" and a runner on the platform clock moves it through
// queued, executing and finished, publishing the styled image in object
// storage with its download address. The styling is a fixed two-tone map
// per style (the same photo and style give the same bytes), never a model.
// "process" records a delivery in "vivrel-outbox/<docId>" (target and a
// count); "cancel" stops the job and marks the document "cancelled".
// A job belongs to the uid that opened it.

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform::cloud {

class Storage;
class Store;

class AiPortraitJobs {
public:
    // How a job goes, chosen per request (tests script failures).
    struct Script {
        enum class Failure { none, httpError, noWait, noImageUrl, notAnImage, insecureAddress };
        Failure failure = Failure::none;
        bool longWait = false;
        // Seconds on the platform clock from request to executing, and from
        // executing to finished.
        double queuedSeconds = 2;
        double executingSeconds = 4;
    };
    using Scripter = std::function<Script(const QJsonObject& request)>;

    static constexpr const char* jobsCollection = "vivrel";
    static constexpr const char* outboxCollection = "vivrel-outbox";

    AiPortraitJobs(std::shared_ptr<Store> store, std::shared_ptr<Storage> storage, Scripter scripter);
    ~AiPortraitJobs();

    // Each answers (status, body).
    std::pair<int, QJsonObject> image(const QString& uid, const QJsonObject& body);
    std::pair<int, QJsonObject> process(const QString& uid, const QJsonObject& body);
    std::pair<int, QJsonObject> cancel(const QString& uid, const QJsonObject& body);

    // The styled bytes of a photo for a style (JPEG).
    static QByteArray styled(const QByteArray& jpeg, const QString& filterName);

    AiPortraitJobs(const AiPortraitJobs&) = delete;
    AiPortraitJobs& operator=(const AiPortraitJobs&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> d;
};

}  // namespace platform::cloud
