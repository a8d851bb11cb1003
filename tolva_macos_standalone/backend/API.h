#pragma once
// The base of the program's JSON-over-HTTP clients: builds a request from a
// prepared one (address, method, query, JSON body, bare identity token),
// sends it, maps the outcome to one FetcherError and hands the result back
// on the main queue. Requests run on a network thread of the client's own,
// with a time-out (60 s unless given) and at most 2 at a time per host;
// nothing is kept on disk. Nothing is retried. A client is held by a
// shared_ptr: work it sent to a queue is dropped once it is gone.

#include "Actions/Core/Action.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkRequest;

namespace tolva {

class APISession;

class API : public std::enable_shared_from_this<API> {
public:
    static constexpr double defaultTimeoutSeconds = 60.0;
    static constexpr int maxConnectionsPerHost = 2;
    // Domain of transport errors; codes follow the URL-loading system's.
    static constexpr const char* urlErrorDomain = "NSURLErrorDomain";

    using QueryItems = QList<QPair<QString, QString>>;

    struct FetcherError {
        enum class Case {
            serverExpectedError503,
            unknownError,
            notSignedIn,
            customTokenMissing,
            couldNotGetToken,
            badInputCouldNotMakeAPICall,
            noInternet,
            serverUnexpectedError500,
            serverGatewayTimeout504,
            serverUnknownStatusCode,
            notFoundError404,
            methodNotAllowed405,
            accessDenied403,
            badInputError400,
            serverJSONCouldNotBeDecoded,
            serverConflict409,
        };
        Case kind = Case::unknownError;
        // serverExpectedError503 only.
        QString error;
        std::optional<QString> reason;
        // unknownError only: the transport's error, if any.
        std::optional<platform::Error> underlying;

        FetcherError(Case kind = Case::unknownError) : kind(kind) {}  // NOLINT: a case is an error
        static FetcherError expected503(QString error, std::optional<QString> reason);
        static FetcherError unknown(std::optional<platform::Error> underlying);
        bool operator==(const FetcherError& o) const { return kind == o.kind && error == o.error && reason == o.reason; }
    };

    struct EndpointInput {
        QStringList pathParts;
        std::optional<QueryItems> queryParams;
        std::optional<QByteArray> body;  // compact JSON of an object
        // Sent as "Idempotency-Key": the server applies a repeat once.
        std::optional<QString> idempotencyKey;

        // Absent (with a log line) when the body holds something that is no
        // JSON value (a date, a custom object).
        static std::optional<EndpointInput> make(std::optional<QStringList> pathParts = std::nullopt,
                                                 std::optional<QueryItems> queryParams = std::nullopt,
                                                 std::optional<QVariantMap> body = std::nullopt);
    };

    // A request ready to send, as the clients prepare it.
    struct Prepared {
        QString token;
        QString url;  // scheme, host and path, no query
        QString method;
        std::optional<QueryItems> queryParams;
        std::optional<QByteArray> body;
        std::optional<QString> idempotencyKey;
    };
    using Preparation = std::variant<Prepared, FetcherError>;

    using DataCompletion = std::function<void(const std::optional<QByteArray>& body, const std::optional<FetcherError>& error)>;

    API();
    virtual ~API();

    // On 200: the body and no error; otherwise no body and an error. Always
    // once, always on the main queue; callable from any thread.
    void fetchData(const QString& token, const QString& url, const QString& method, const std::optional<QueryItems>& queryItems,
                   const std::optional<QByteArray>& body, std::optional<double> timeoutSeconds, DataCompletion completion,
                   const std::optional<QString>& idempotencyKey = std::nullopt);
    // Absent when the address cannot be formed.
    std::optional<QNetworkRequest> makeRequest(const QString& token, const QString& url, const QString& method,
                                               const std::optional<QueryItems>& queryItems, const std::optional<QByteArray>& body,
                                               const std::optional<QString>& idempotencyKey = std::nullopt) const;

    // The typed request. T has `static std::optional<T> decode(const QJsonDocument&, QString* error)`
    // and `static QString typeName()`. A preparation error is passed on at once.
    template <class T>
    void fetchDecoded(const Preparation& prepared, std::optional<double> timeoutSeconds,
                      std::function<void(const std::optional<T>&, const std::optional<FetcherError>&)> completion) {
        const QString url = std::holds_alternative<Prepared>(prepared) ? std::get<Prepared>(prepared).url : QString();
        fetchBody(prepared, timeoutSeconds, [completion, url](const std::optional<QByteArray>& body, const std::optional<FetcherError>& error) {
            if (!body) return completion(std::nullopt, error);
            QString why;
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(*body, &parseError);
            std::optional<T> record;
            if (parseError.error == QJsonParseError::NoError) record = T::decode(doc, &why);
            else why = parseError.errorString();
            if (record) return completion(record, std::nullopt);
            decodingFailed(T::typeName(), url, *body, why);
            completion(std::nullopt, FetcherError::Case::serverJSONCouldNotBeDecoded);
        });
    }
    // Any body counts as success; nothing is decoded.
    void fetchWithoutContent(const Preparation& prepared, std::optional<double> timeoutSeconds,
                             std::function<void(const std::optional<FetcherError>&)> completion);

    API(const API&) = delete;
    API& operator=(const API&) = delete;

protected:
    void fetchBody(const Preparation& prepared, std::optional<double> timeoutSeconds, DataCompletion completion);
    static void decodingFailed(const QString& typeName, const QString& url, const QByteArray& body, const QString& why);

private:
    std::shared_ptr<APISession> session_;
};

// The error as a log line shows it: its case, with the texts or the
// transport error it carries.
QString description(const API::FetcherError& error);

// Is a request's error final for an upload or send action? Absent stands
// for an error that is no FetcherError.
Actions::Action::ActionResult actionResult(const std::optional<API::FetcherError>& error);

// The transport error code (the URL-loading system's numbering) that
// stands for a network error of Qt; offline codes are those isOfflineCode()
// accepts.
int urlErrorCode(int qtNetworkError);
bool isOfflineCode(int code);

}  // namespace tolva
