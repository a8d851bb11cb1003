/*
 * Sends HTTP requests through one network manager on a worker thread, keyed by host and port.
 * send() wraps its arguments in a Job and posts it to the Worker, where startNext() takes the
 * front job of an idle host and finished() turns the reply into a Response, posts the completion
 * and calls startNext() again. That loop is what drains a queue, so a path that ends a reply has
 * to come back to startNext(). hosts_ and manager_ have no lock and rely on being used from the
 * worker's thread.
 */
#include "TarnwellCore/TransportHelpers/TWLPerHostHTTPSession.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLWorkerThread.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <deque>
#include <map>
#include <utility>

namespace TarnwellCore {

namespace {

struct Job {
    QNetworkRequest request;
    QByteArray verb;
    QByteArray body;
    TWLPerHostHTTPSession::Completion completion;
    platform::DispatchQueuePtr queue;
};

constexpr const char* tooLongProperty = "tarnwellBodyTooLong";

// A connection goes to a host and port.
QString hostKey(const QUrl& url) {
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}

}  // namespace

// Lives on the session's thread; one FIFO of requests per host.
class TWLPerHostHTTPSession::Worker : public QObject {
public:
    Worker() = default;
    ~Worker() override {
        thread_.end([this] {
            for (auto& [host, queue] : hosts_)
                if (queue.running) {
                    // abort() emits finished at once. Without the disconnect, finished() would run
                    // here and start the next job while hosts_ is being walked. Requests still
                    // running or waiting are dropped without a call to their completion.
                    queue.running->disconnect(this);
                    queue.running->abort();
                }
            hosts_.clear();
            delete manager_;
            manager_ = nullptr;
        });
    }

    void enqueue(Job job) {
        // Posting to the worker's own thread lets send() be called from other threads without a
        // lock.
        QMetaObject::invokeMethod(this, [this, job = std::move(job)]() mutable {
            const QString host = hostKey(job.request.url());
            hosts_[host].waiting.push_back(std::move(job));
            startNext(host);
        });
    }

private:
    struct HostQueue {
        std::deque<Job> waiting;
        QPointer<QNetworkReply> running;
    };

    void startNext(const QString& host) {
        auto it = hosts_.find(host);
        if (it == hosts_.end()) return;
        HostQueue& q = it->second;
        // The running reply calls startNext() from finished(), so the new job can simply stay in
        // the queue.
        if (q.running) return;
        if (q.waiting.empty()) {
            // Idle hosts are removed so that the map does not grow with every host ever used. The
            // reference q dangles from here on, hence the return.
            hosts_.erase(it);
            return;
        }
        Job job = std::move(q.waiting.front());
        q.waiting.pop_front();
        // Created on first use, and so on this thread, because a network manager must be used from
        // the thread it belongs to.
        if (!manager_) manager_ = new QNetworkAccessManager(this);
        QNetworkRequest request = job.request;
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A time-out set by the caller wins; 0 means none was set. Qt applies it to a stall in the
        // transfer, not to the total duration.
        if (request.transferTimeout() == 0) request.setTransferTimeout(requestTimeoutMs);
        auto* upload = new QBuffer(this);
        upload->setData(job.body);
        upload->open(QIODevice::ReadOnly);
        // A HEAD answer names its body's length without sending it: only head() reads it so.
        QNetworkReply* reply = job.verb == "HEAD" ? manager_->head(request)
                                                  : manager_->sendCustomRequest(
                                                        request, job.verb.isEmpty() ? QByteArrayLiteral("GET") : job.verb, upload);
        // The upload is read while the request runs, so the buffer has to live as long as the
        // reply and is deleted with it.
        upload->setParent(reply);
        q.running = reply;
        auto done = std::make_shared<Job>(std::move(job));
        connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
            // A body of exactly 268435456 bytes passes and one byte more aborts. The property is
            // set first because abort() runs finished() before it returns, and finished() reads
            // it.
            if (received <= maximumBodyLength) return;
            reply->setProperty(tooLongProperty, true);
            reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, host, reply, done] { finished(host, reply, *done); });
    }

    void finished(const QString& host, QNetworkReply* reply, Job& job) {
        Response response;
        response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.headers = reply->rawHeaderPairs();
        if (reply->property(tooLongProperty).toBool()) {
            response.error = TWLError::errorWithTWLErrorCode(
                TWLErrorCode::GenericProtocolFailure,
                QStringLiteral("HTTP body exceeds the limit of %1 bytes").arg(maximumBodyLength));
        } else {
            // A 404 therefore arrives with its status and body and no error, while a refused
            // connection has status 0 and gets one.
            response.body = reply->readAll();
            // An HTTP status is an answer; other failures are errors.
            if (reply->error() != QNetworkReply::NoError && response.statusCode == 0)
                response.error = platform::Error(QStringLiteral("QNetworkReply"), int(reply->error()), reply->errorString());
        }
        reply->disconnect(this);
        // This runs inside the reply's own signal, so the reply must not be deleted directly.
        reply->deleteLater();
        // The completion leaves this thread with its block: what it holds (at
        // times the last reference to this session's owner) goes on the
        // caller's queue.
        if (auto completion = std::exchange(job.completion, {})) {
            auto queue = job.queue ? job.queue : platform::DispatchQueue::main();
            queue->async([completion = std::move(completion), response] { completion(response); });
        }
        // The reply still exists until its deferred deletion, so running has to be cleared by
        // hand; otherwise startNext() would see the host as busy and its queue would stop.
        if (auto it = hosts_.find(host); it != hosts_.end()) it->second.running = nullptr;
        startNext(host);
    }

    TWLWorkerThread thread_{this, QStringLiteral("com.tarnwell.TarnwellCore.http-session")};
    QNetworkAccessManager* manager_ = nullptr;
    std::map<QString, HostQueue> hosts_;
};

TWLPerHostHTTPSession::TWLPerHostHTTPSession() : worker_(std::make_unique<Worker>()) {}

// Defined here because unique_ptr needs the complete Worker type to delete it.
TWLPerHostHTTPSession::~TWLPerHostHTTPSession() = default;

void TWLPerHostHTTPSession::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                 Completion completion, platform::DispatchQueuePtr queue) {
    worker_->enqueue(Job{request, verb, body, std::move(completion), std::move(queue)});
}

void TWLPerHostHTTPSession::get(const QNetworkRequest& request, Completion completion, platform::DispatchQueuePtr queue) {
    send(request, QByteArrayLiteral("GET"), {}, std::move(completion), std::move(queue));
}

}  // namespace TarnwellCore
