/*
 * Sends JSON-RPC posts and plain GETs from a worker thread and hands each result to the main
 * queue. A request goes from sendRequest or fetch into Worker::start, which queues it onto the
 * thread; normal completion, time-out and an oversized answer all leave through Worker::finished.
 * The list of running requests and the network manager are used on that thread only, so they need
 * no lock. The list of available API names is separate state under its own mutex.
 */
#include "TarnwellCore/Sony/TWLSonyHTTPRequestHandler.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/TWLSonyAPIAnswer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/URLError.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <vector>

namespace TarnwellCore {

namespace {

// A set error means that no usable answer arrived, and the body is then not to be relied on. A
// statusCode of 0 means that no HTTP status was received.
struct Answer {
    std::optional<platform::Error> error;
    int statusCode = 0;
    QByteArray body;
};

using AnswerCallback = std::function<void(const Answer& answer)>;

}  // namespace

// The HTTP client on its own thread. Time-outs come from the Clock and abort
// the reply; an answer longer than the cap aborts it too. Answers are handed
// to the main queue.
class TWLSonyHTTPRequestHandler::Worker : public QObject, public std::enable_shared_from_this<Worker> {
public:
    Worker() {
        thread_.setObjectName(QStringLiteral("com.tarnwell.TarnwellCore.sony.http"));
        // Moving the object makes the lambdas queued to it run on the new thread.
        moveToThread(&thread_);
        thread_.start();
    }

    // Waits for the worker thread to clear its requests and then to end, so calling it from that
    // thread would deadlock. Callbacks of requests still running are dropped without being called.
    void shutDown() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Requests still running end here, their time-outs with them.
                for (const auto& state : running_) {
                    platform::Clock::shared().cancel(state->timer);
                    if (QNetworkReply* reply = state->reply) {
                        // abort() emits finished at once. Without the disconnect, finished() would
                        // erase from running_ while this loop walks over it.
                        reply->disconnect(this);
                        reply->abort();
                        reply->deleteLater();
                    }
                }
                running_.clear();
                // The manager lives on the worker thread, so it is deleted there, before the event
                // loop stops.
                delete manager_;
                manager_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    void start(QNetworkRequest request, QByteArray verb, QByteArray body, double timeout, AnswerCallback done) {
        // Counted on the caller's thread, so a request that is still waiting for the worker is
        // already active.
        active_.fetch_add(1);
        std::weak_ptr<Worker> weak = weak_from_this();
        QMetaObject::invokeMethod(this, [this, weak, request = std::move(request), verb = std::move(verb),
                                         body = std::move(body), timeout, done = std::move(done)]() mutable {
            // Created on first use inside the lambda, because a QObject belongs to the thread that
            // creates it.
            if (!manager_) manager_ = new QNetworkAccessManager(this);
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
            // A camera's answer is read where it is; redirects are not followed.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply;
            if (verb == "POST") {
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
                reply = manager_->post(request, body);
            } else {
                reply = manager_->get(request);
            }
            auto state = std::make_shared<State>();
            running_.push_back(state);
            state->done = std::move(done);
            // The time-out starts when the worker takes up the request, not when the caller asks.
            // The Clock holds only a weak pointer to the worker, so a pending timer does not keep
            // it alive, and the handling hops back to the worker thread.
            state->timer = platform::Clock::shared().scheduleAfter(platform::seconds(timeout), [weak, state] {
                if (auto self = weak.lock())
                    QMetaObject::invokeMethod(self.get(), [self, state] { self->timedOut(state); });
            });
            state->reply = reply;
            connect(reply, &QNetworkReply::downloadProgress, this, [reply, state](qint64 received, qint64) {
                // Exactly 16777216 bytes still pass; one more aborts the reply.
                if (received <= maximumResponseLength) return;
                // Set before abort(), which runs finished() at once, where the flag is read.
                state->tooLong = true;
                reply->abort();
            });
            connect(reply, &QNetworkReply::finished, this, [this, state] { finished(state); });
        });
    }

    int activeCount() const { return active_.load(); }

private:
    // One request in flight, shared by running_, the timer closure and the reply's connections.
    // Its members are used on the worker thread.
    struct State {
        AnswerCallback done;
        QPointer<QNetworkReply> reply;
        platform::Clock::TimerId timer = 0;
        bool timedOut = false;
        bool tooLong = false;
        bool reported = false;
    };

    void timedOut(const std::shared_ptr<State>& state) {
        // The timer may fire just as the answer arrives, so this call can come after the request
        // was reported; it then does nothing.
        if (state->reported || !state->reply) return;
        state->timedOut = true;
        state->reply->abort();
    }

    void finished(const std::shared_ptr<State>& state) {
        // Lets one request produce at most one callback.
        if (state->reported) return;
        state->reported = true;
        platform::Clock::shared().cancel(state->timer);
        QNetworkReply* reply = state->reply;
        std::erase(running_, state);
        Answer answer;
        if (reply) {
            answer.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (state->timedOut) {
                answer.error = platform::urlTimedOutError();
            } else if (state->tooLong) {
                answer.error = TWLError::errorWithTWLErrorCode(
                    TWLErrorCode::GenericProtocolFailure,
                    QStringLiteral("Answer exceeds the limit of %1 bytes").arg(maximumResponseLength));
            } else {
                // A 404 with a body keeps the error empty and passes both on, while a refused
                // connection has status 0 and becomes a URL error.
                answer.body = reply->readAll();
                // An HTTP status is an answer; other failures are transport errors.
                if (reply->error() != QNetworkReply::NoError && answer.statusCode == 0)
                    answer.error = platform::urlErrorForNetworkReplyError(int(reply->error()), reply->errorString());
            }
            reply->disconnect(this);
            reply->deleteLater();
        } else {
            // The QPointer turned null because the reply was deleted elsewhere.
            answer.error = platform::urlCancelledError();
        }
        // The callback is run and released on the main queue: it may hold the
        // last reference to this handler's owner. It is queued before the
        // request stops counting as active.
        if (state->done) platform::DispatchQueue::main()->async([done = std::move(state->done), answer] { done(answer); });
        // A moved-from std::function has an unspecified state, so it is emptied explicitly; the
        // timer closure may still hold this state.
        state->done = nullptr;
        active_.fetch_sub(1);
    }

    QThread thread_;
    QNetworkAccessManager* manager_ = nullptr;
    std::vector<std::shared_ptr<State>> running_;
    // Atomic because callers raise it and read it from their own threads while the worker lowers
    // it.
    std::atomic<int> active_{0};
};

TWLSonyHTTPRequestHandler::TWLSonyHTTPRequestHandler() : worker_(std::make_shared<Worker>()) {}

// Blocks until the worker thread has ended. Callbacks already queued on the main queue can still
// run afterwards.
TWLSonyHTTPRequestHandler::~TWLSonyHTTPRequestHandler() { worker_->shutDown(); }

void TWLSonyHTTPRequestHandler::sendRequest(const QJsonObject& request, const QString& service,
                                            const TWLSonyServiceDirectory& device, Callback callback) {
    sendRequest(request, service, 10.0, device, nullptr, std::move(callback));
}

void TWLSonyHTTPRequestHandler::sendRequest(const QJsonObject& request, const QString& service, double timeout,
                                            const TWLSonyServiceDirectory& device, ResponseModifier responseModifier,
                                            Callback callback) {
    // Failures found before sending also go through the queue, so a caller on the main queue never
    // sees its callback run inside sendRequest.
    const auto deliver = [callback](std::optional<platform::Error> error, std::optional<QJsonObject> response) {
        if (!callback) return;
        platform::DispatchQueue::main()->async([callback, error, response] { callback(error, response); });
    };
    // The directory is read only here, on the caller's thread, so it need not outlive this call.
    const std::optional<QUrl> url = device.urlForService(service);
    if (!url || !url->isValid() || url->scheme() != QLatin1String("http"))
        return deliver(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput), std::nullopt);
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Indented);
    if (body.isEmpty()) return deliver(TWLError::errorWithTWLErrorCode(TWLErrorCode::InvalidInput), std::nullopt);
    QNetworkRequest http(*url);
    // This closure runs on the main queue, so the modifier and the reading of the answer do too.
    // The modifier is skipped when the transport failed.
    worker_->start(http, QByteArrayLiteral("POST"), body, timeout, [callback, responseModifier](const Answer& answer) {
        QByteArray body = answer.body;
        if (!answer.error && responseModifier) body = responseModifier(body);
        const auto [error, response] = interpretAnswer(answer.statusCode, body, answer.error);
        if (callback) callback(error, response);
    });
}

// The HTTP status is passed on without judgement: a 404 arrives with no error, so the caller has
// to check both.
void TWLSonyHTTPRequestHandler::fetch(const QUrl& url, double timeout, FetchCallback callback) {
    worker_->start(QNetworkRequest(url), QByteArrayLiteral("GET"), {}, timeout, [callback](const Answer& answer) {
        if (callback) callback(answer.error, answer.statusCode, answer.body);
    });
}

std::pair<std::optional<platform::Error>, std::optional<QJsonObject>> TWLSonyHTTPRequestHandler::interpretAnswer(
    int statusCode, const QByteArray& body, const std::optional<platform::Error>& transportError) {
    return TWLSonyAPIAnswer::interpret(statusCode, body, transportError);
}

// Replaces the whole list. Entries that are not strings are skipped, and an event of this type
// without names clears the list.
void TWLSonyHTTPRequestHandler::handleAvailableAPIsEvent(const QJsonObject& event) {
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("availableApiList")) return;
    QStringList names;
    for (const QJsonValue& v : event.value(QStringLiteral("names")).toArray())
        if (v.isString()) names.append(v.toString());
    setAvailableAPIs(names);
}

// Returns a copy taken under the lock, so later updates do not affect the caller's list.
QStringList TWLSonyHTTPRequestHandler::availableAPIs() const {
    std::lock_guard guard(lock_);
    return availableAPIs_;
}

void TWLSonyHTTPRequestHandler::setAvailableAPIs(const QStringList& names) {
    std::lock_guard guard(lock_);
    availableAPIs_ = names;
}

bool TWLSonyHTTPRequestHandler::hasAvailableAPI(const QString& name) const {
    std::lock_guard guard(lock_);
    return availableAPIs_.contains(name);
}

int TWLSonyHTTPRequestHandler::activeTaskCount() const { return worker_->activeCount(); }

}  // namespace TarnwellCore
