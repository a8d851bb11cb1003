/*
 * Carries one HTTP request from its prepared values to a body or an error. fetchData() builds the
 * request and hands it to an APISession, which lines it up by host, runs it on its own serial
 * queue and returns an Outcome; that is turned into a FetcherError or a body on the main queue.
 * The session's manager, lines and counters are used only on that queue, so they need no lock. An
 * HTTP status and a transport failure take separate paths, and one list of offline codes serves
 * both the noInternet error and the report to Reachability.
 */
#include "backend/API.h"
#include "services/Reachability.h"
#include "services/ServiceNetworkAccessManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>
#include <deque>

namespace tolva {

namespace {

// Codes of the URL-loading system.
constexpr int codeUnknown = -1;
constexpr int codeCancelled = -999;
constexpr int codeTimedOut = -1001;
constexpr int codeCannotFindHost = -1003;
constexpr int codeCannotConnectToHost = -1004;
constexpr int codeNetworkConnectionLost = -1005;
constexpr int codeNotConnectedToInternet = -1009;
constexpr int codeBadServerResponse = -1011;
constexpr int codeSecureConnectionFailed = -1200;
constexpr int codeUnsupportedURL = -1002;

// Posts even when the caller is already on the main queue, so a completion sent this way does not
// run inside the call that caused it.
void toMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

}  // namespace

// An error not listed here becomes -1, which isOfflineCode() refuses, so it ends as unknownError
// and not as noInternet.
int urlErrorCode(int qtNetworkError) {
    switch (QNetworkReply::NetworkError(qtNetworkError)) {
    case QNetworkReply::TimeoutError: return codeTimedOut;
    case QNetworkReply::HostNotFoundError: return codeCannotFindHost;
    case QNetworkReply::ConnectionRefusedError: return codeCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError: return codeNetworkConnectionLost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError: return codeNotConnectedToInternet;
    // Qt reports an aborted reply this way too; APISession checks its own time-out flag first, so
    // its time-outs do not come through here.
    case QNetworkReply::OperationCanceledError: return codeCancelled;
    case QNetworkReply::SslHandshakeFailedError: return codeSecureConnectionFailed;
    case QNetworkReply::ProtocolUnknownError: return codeUnsupportedURL;
    case QNetworkReply::ProtocolFailure: return codeBadServerResponse;
    default: return codeUnknown;
    }
}

// Accepts more than urlErrorCode() yields: -1006, -1018, -1019 and -1020 are not produced there. A
// refused connection (-1004) counts as offline, while a cancelled request (-999) and a failed TLS
// handshake (-1200) do not.
bool isOfflineCode(int code) {
    switch (code) {
    case -1001: case -1003: case -1004: case -1005: case -1006: case -1009: case -1018: case -1019: case -1020: return true;
    default: return false;
    }
}

// The network side of a client: one access manager on a thread of its own,
// no disk cache, and a first-in, first-out line per host that lets at most
// maxConnectionsPerHost requests run at once. Lives on its queue's thread.
class APISession : public std::enable_shared_from_this<APISession> {
public:
    // At most one of status and error is set, and body is filled only together with status. Both
    // are absent when the reply ended with neither an HTTP status nor a Qt error.
    struct Outcome {
        std::optional<int> status;
        QByteArray body;
        std::optional<platform::Error> error;
    };
    using Handler = std::function<void(Outcome)>;

    APISession() : queue_(platform::DispatchQueue::serial(QStringLiteral("API.session"))) {
        // Qt ties the manager to the thread that creates it, so it is made on the queue; sync
        // makes sure it exists before the first send().
        queue_->sync([this] {
            manager_ = new ServiceNetworkAccessManager();
            manager_->setCache(nullptr);
            // Redirects are not followed: a 302 comes back as a plain status and ends as
            // serverUnknownStatusCode.
            manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        });
    }
    ~APISession() {
        // The manager has to be deleted on its own thread, and the destructor must wait for that
        // because the block uses its members.
        queue_->sync([this] {
            delete manager_;
            manager_ = nullptr;
        });
    }

    void send(QNetworkRequest request, QString method, std::optional<QByteArray> body, double timeoutSeconds, Handler handler) {
        asyncIfAlive(queue_, this, [this, request = std::move(request), method = std::move(method), body = std::move(body),
                                    timeoutSeconds, handler = std::move(handler)]() mutable {
            // The key includes the port, with -1 when the address names none. An address with an
            // explicit :443 therefore has a line and a limit apart from the same host without it.
            const QString host = request.url().host() + ':' + QString::number(request.url().port(-1));
            lines_[host].push_back(Pending{std::move(request), std::move(method), std::move(body), timeoutSeconds, std::move(handler)});
            startNext(host);
        });
    }

private:
    struct Pending {
        QNetworkRequest request;
        QString method;
        std::optional<QByteArray> body;
        double timeoutSeconds;
        Handler handler;
    };

    // Fills the host's free slots in order of arrival. With three requests sent at once, two start
    // and running_ is 2; the third stays in line until a finished reply lowers the count to 1 and
    // calls this again.
    void startNext(const QString& host) {
        auto& line = lines_[host];
        while (running_[host] < API::maxConnectionsPerHost && !line.empty()) {
            Pending next = std::move(line.front());
            line.pop_front();
            // Counted before start() so that the loop condition sees the slot as taken. The
            // finished handler gives it back; a path that skipped that would block the host's line
            // for good.
            ++running_[host];
            start(host, std::move(next));
        }
    }

    void start(const QString& host, Pending pending) {
        // A POST or PUT without body still says its length is 0.
        const bool sendsBody = pending.body || pending.method == "POST" || pending.method == "PUT";
        if (sendsBody) pending.request.setHeader(QNetworkRequest::ContentLengthHeader, pending.body.value_or(QByteArray()).size());
        // A body is sent with any method that has one. A GET without a body takes the overload
        // without data and gets no length header here.
        QNetworkReply* reply = sendsBody ? manager_->sendCustomRequest(pending.request, pending.method.toLatin1(), pending.body.value_or(QByteArray()))
                                         : manager_->sendCustomRequest(pending.request, pending.method.toLatin1());
        // Shared by the timer's block and the finished handler. Both run on the queue, so a plain
        // bool is enough.
        auto timedOut = std::make_shared<bool>(false);
        QPointer<QNetworkReply> guard(reply);
        // The time-out starts when the request leaves the line, so time spent waiting for a slot
        // is not counted against it.
        const auto timer = platform::Clock::shared().scheduleAfter(platform::seconds(pending.timeoutSeconds), [queue = queue_, guard, timedOut] {
            // The reply may only be touched on its own thread, so the clock's callback merely
            // posts to the queue.
            queue->async([guard, timedOut] {
                // By now the reply may be finished or deleted; the QPointer is then null or
                // isRunning() is false, and the flag stays unset.
                if (guard && guard->isRunning()) {
                    *timedOut = true;
                    // abort() emits finished at once, so the flag must already be set when the
                    // handler below reads it.
                    guard->abort();
                }
            });
        });
        // With the reply as context object the handler runs on the reply's thread and is
        // disconnected when the reply is destroyed.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, host, reply, timer, timedOut, handler = std::move(pending.handler)] {
            platform::Clock::shared().cancel(timer);
            Outcome outcome;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Tested first, since the abort leaves OperationCanceledError behind, which would map
            // to -999 and not count as offline. As -1001 it becomes noInternet.
            if (*timedOut) {
                outcome.error = platform::Error(API::urlErrorDomain, codeTimedOut, QStringLiteral("The request timed out."));
            } else if (status.isValid()) {
                // The status goes before reply->error() because Qt also sets an error for answers
                // such as 404 or 500, and those must keep their status and body.
                outcome.status = status.toInt();
                outcome.body = reply->readAll();
            } else if (reply->error() != QNetworkReply::NoError) {
                outcome.error = platform::Error(API::urlErrorDomain, urlErrorCode(reply->error()), reply->errorString());
            }
            // The reply is still emitting its signal here, so it can only be deleted later.
            reply->deleteLater();
            --running_[host];
            startNext(host);
            // The online state follows what the backend really answers.
            if (outcome.status || *timedOut || (outcome.error && isOfflineCode(outcome.error->code))) {
                // Any HTTP status, even a 500, shows that the backend was reached; a time-out or
                // offline code shows the opposite. Other failures, such as -1200, say nothing
                // about the connection and are not reported.
                const bool reached = outcome.status.has_value();
                if (const auto reachability = Reachability::existing()) reachability->requestDidFinish(reached);
            }
            // Runs on the session's queue; fetchData()'s handler moves to the main queue by
            // itself.
            handler(std::move(outcome));
        });
    }

    std::shared_ptr<platform::DispatchQueue> queue_;
    ServiceNetworkAccessManager* manager_ = nullptr;
    QHash<QString, std::deque<Pending>> lines_;
    QHash<QString, int> running_;
};

API::FetcherError API::FetcherError::expected503(QString error, std::optional<QString> reason) {
    FetcherError e(Case::serverExpectedError503);
    e.error = std::move(error);
    e.reason = std::move(reason);
    return e;
}

// Comparing two FetcherErrors looks at kind, error and reason only, so unknown errors with
// different underlying errors are equal.
API::FetcherError API::FetcherError::unknown(std::optional<platform::Error> underlying) {
    FetcherError e(Case::unknownError);
    e.underlying = std::move(underlying);
    return e;
}

namespace {

// Checks the type before conversion, because QJsonObject::fromVariantMap() would quietly turn a
// date or a URL into a string. Lists and maps are checked to their full depth. A QStringList is
// refused as well, so string lists must be passed as QVariantList.
bool isJsonValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    case QMetaType::QVariantList:
        return std::all_of(value.toList().cbegin(), value.toList().cend(), isJsonValue);
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // Iterating a QMap yields its values, so the keys need no check.
        return std::all_of(map.cbegin(), map.cend(), isJsonValue);
    }
    default:
        return false;
    }
}

// Expects a status other than 200. The body is read for 503 only.
API::FetcherError errorForStatus(int status, const QByteArray& body) {
    using Case = API::FetcherError::Case;
    switch (status) {
    case 400: return Case::badInputError400;
    case 403: return Case::accessDenied403;
    case 404: return Case::notFoundError404;
    case 405: return Case::methodNotAllowed405;
    case 409: return Case::serverConflict409;
    case 500: return Case::serverUnexpectedError500;
    case 504: return Case::serverGatewayTimeout504;
    case 503: {
        // A body that is not a JSON object gives an empty object here, so it ends as the error
        // "unknown" without a reason. A body of {"error":"busy","reason":5} gives "busy" without a
        // reason, since 5 is no string.
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        if (!object.value("error").isString()) return API::FetcherError::expected503(QStringLiteral("unknown"), std::nullopt);
        const QJsonValue reason = object.value("reason");
        return API::FetcherError::expected503(object.value("error").toString(),
                                              reason.isString() ? std::optional<QString>(reason.toString()) : std::nullopt);
    }
    // Also takes in 401, redirects, and success codes such as 201 and 204, because 200 alone
    // counts as success.
    default: return Case::serverUnknownStatusCode;
    }
}

}  // namespace

// Without a body the input's body stays absent, while an empty map is sent as {}. The idempotency
// key is left unset for the caller to fill in.
std::optional<API::EndpointInput> API::EndpointInput::make(std::optional<QStringList> pathParts, std::optional<QueryItems> queryParams,
                                                           std::optional<QVariantMap> body) {
    EndpointInput input;
    input.pathParts = pathParts.value_or(QStringList{});
    input.queryParams = std::move(queryParams);
    if (!body) return input;
    if (!isJsonValue(QVariant(*body))) {
        WLog("EndpointInput: could not create JSON, _PROGRAMMING ERROR_, did you forgt to call asDictionary()?");
        return std::nullopt;
    }
    const QJsonDocument doc(QJsonObject::fromVariantMap(*body));
    if (doc.isNull()) {
        WLog("EndpointInput: could not encode JSON");
        return std::nullopt;
    }
    input.body = doc.toJson(QJsonDocument::Compact);
    return input;
}

API::API() : session_(std::make_shared<APISession>()) {}

API::~API() = default;

std::optional<QNetworkRequest> API::makeRequest(const QString& token, const QString& url, const QString& method,
                                                const std::optional<QueryItems>& queryItems, const std::optional<QByteArray>& body,
                                                const std::optional<QString>& idempotencyKey) const {
    QUrl address(url, QUrl::StrictMode);
    // A relative address such as "/path" is valid to QUrl, so scheme and host are checked
    // separately.
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) {
        WLog("API fetchData: could not make URLComponents");
        return std::nullopt;
    }
    if (queryItems) {
        QUrlQuery query;
        query.setQueryItems(*queryItems);
        // Replaces any query already in the address; without query items the address keeps its
        // own.
        address.setQuery(query);
    }
    if (!address.isValid()) {
        WLog("API fetchData: could not make URL from components");
        return std::nullopt;
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(0);  // the client's own time-out rules
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", token.toUtf8());
    if (idempotencyKey) request.setRawHeader("Idempotency-Key", idempotencyKey->toUtf8());
    // The line states that a token is sent and how large the body is, but contains neither.
    QString line = "API fetchData: " + method + " " + loggableUrl(address) + ", with token";
    if (body) line += ", body=" + QString::number(body->size()) + "bytes";
    WLog(line);
    return request;
}

void API::fetchData(const QString& token, const QString& url, const QString& method, const std::optional<QueryItems>& queryItems,
                    const std::optional<QByteArray>& body, std::optional<double> timeoutSeconds, DataCompletion completion,
                    const std::optional<QString>& idempotencyKey) {
    auto request = makeRequest(token, url, method, queryItems, body, idempotencyKey);
    if (!request) {
        // Even this early failure is posted, so callers see the same asynchronous order as with a
        // sent request.
        toMain([completion] { completion(std::nullopt, FetcherError::Case::badInputCouldNotMakeAPICall); });
        return;
    }
    // The handler holds the completion and not the client, so it does not keep the client alive.
    session_->send(std::move(*request), method, body, timeoutSeconds.value_or(defaultTimeoutSeconds),
                   [url, method, completion](APISession::Outcome outcome) {
                       toMain([url, method, completion, outcome = std::move(outcome)] {
                           if (outcome.error) {
                               const auto& e = *outcome.error;
                               WLog("API fetchData error: domain=" + e.domain + " code=" + QString::number(e.code) + ", desc: " + e.localizedDescription());
                               // A refused connection (-1004) is reported as noInternet, while a
                               // TLS failure (-1200) keeps its transport error inside
                               // unknownError.
                               if (isOfflineCode(e.code)) return completion(std::nullopt, FetcherError::Case::noInternet);
                               return completion(std::nullopt, FetcherError::unknown(e));
                           }
                           if (!outcome.status) return completion(std::nullopt, FetcherError::unknown(std::nullopt));
                           const int status = *outcome.status;
                           // An empty body is still a present one, so callers can tell success
                           // from failure by the optional alone.
                           if (status == 200) return completion(outcome.body, std::nullopt);
                           WLog("API fetchData non-200 statusCode=" + QString::number(status) + " for " + loggableUrl(QUrl(url)));
                           if (status == 400 && !outcome.body.isEmpty()) {
                               const QJsonDocument doc = QJsonDocument::fromJson(outcome.body);
                               if (doc.isObject() || doc.isArray())
                                   WLog("API fetchData: " + method + " " + url + " - error, statusCode 400:\n" + QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
                           }
                           completion(std::nullopt, errorForStatus(status, outcome.body));
                       });
                   });
}

// A preparation error is answered on the caller's thread before this returns, unlike the answers
// of fetchData(). The completion must be ready to run inside the call.
void API::fetchBody(const Preparation& prepared, std::optional<double> timeoutSeconds, DataCompletion completion) {
    if (const auto* error = std::get_if<FetcherError>(&prepared)) return completion(std::nullopt, *error);
    const auto& p = std::get<Prepared>(prepared);
    fetchData(p.token, p.url, p.method, p.queryParams, p.body, timeoutSeconds, std::move(completion), p.idempotencyKey);
}

// The body is dropped unread, but a status other than 200 is still an error.
void API::fetchWithoutContent(const Preparation& prepared, std::optional<double> timeoutSeconds,
                              std::function<void(const std::optional<FetcherError>&)> completion) {
    fetchBody(prepared, timeoutSeconds, [completion](const std::optional<QByteArray>&, const std::optional<FetcherError>& error) { completion(error); });
}

void API::decodingFailed(const QString& typeName, const QString& url, const QByteArray& body, const QString& why) {
    WLog("API fetch<" + typeName + "> ERROR: could not make JSON out of server response (error follows), request url=" + loggableUrl(QUrl(url)) + ":");
    auto check = QStringDecoder(QStringDecoder::Utf8);
    // The decoder works only when its result is converted to a QString, so this must come before
    // hasError(). Bytes that are not UTF-8 are left out of the log.
    const QString text = check(body);
    if (!check.hasError()) WLog(text);
    WLog(why);
}

QString description(const API::FetcherError& error) {
    using Case = API::FetcherError::Case;
    const auto quoted = [](const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
    switch (error.kind) {
    case Case::serverExpectedError503:
        // Both texts go into one arg() call, so a "%2" inside the server's error text is not taken
        // for a placeholder. An error "busy" without reason reads serverExpectedError503(error:
        // "busy", reason: nil).
        return QStringLiteral("serverExpectedError503(error: %1, reason: %2)")
            .arg(quoted(error.error), error.reason ? QStringLiteral("Optional(%1)").arg(quoted(*error.reason)) : QStringLiteral("nil"));
    case Case::unknownError:
        if (!error.underlying) return QStringLiteral("unknownError(nil)");
        return QStringLiteral("unknownError(Error Domain=%1 Code=%2 %3)")
            .arg(error.underlying->domain)
            .arg(error.underlying->code)
            .arg(quoted(error.underlying->localizedDescription()));
    case Case::notSignedIn: return QStringLiteral("notSignedIn");
    case Case::customTokenMissing: return QStringLiteral("customTokenMissing");
    case Case::couldNotGetToken: return QStringLiteral("couldNotGetToken");
    case Case::badInputCouldNotMakeAPICall: return QStringLiteral("badInputCouldNotMakeAPICall");
    case Case::noInternet: return QStringLiteral("noInternet");
    case Case::serverUnexpectedError500: return QStringLiteral("serverUnexpectedError500");
    case Case::serverGatewayTimeout504: return QStringLiteral("serverGatewayTimeout504");
    case Case::serverUnknownStatusCode: return QStringLiteral("serverUnknownStatusCode");
    case Case::notFoundError404: return QStringLiteral("notFoundError404");
    case Case::methodNotAllowed405: return QStringLiteral("methodNotAllowed405");
    case Case::accessDenied403: return QStringLiteral("accessDenied403");
    case Case::badInputError400: return QStringLiteral("badInputError400");
    case Case::serverJSONCouldNotBeDecoded: return QStringLiteral("serverJSONCouldNotBeDecoded");
    case Case::serverConflict409: return QStringLiteral("serverConflict409");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // enum switches can point out a case added later.
    return QStringLiteral("unknownError(nil)");
}

// Three kinds are final: a request that could not be formed, a 400, and an undecodable answer,
// which fetchDecoded() reports only after a 200. The rest, including 403, 404 and an absent error,
// are not final.
Actions::Action::ActionResult actionResult(const std::optional<API::FetcherError>& error) {
    using Case = API::FetcherError::Case;
    if (error && (error->kind == Case::badInputCouldNotMakeAPICall || error->kind == Case::badInputError400 ||
                  error->kind == Case::serverJSONCouldNotBeDecoded))
        return Actions::Action::ActionResult::failureIsFinal;
    return Actions::Action::ActionResult::failureNotFinal;
}

}  // namespace tolva
