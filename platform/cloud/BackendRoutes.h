#pragma once
// The backend service's endpoints, apart from the HTTP server that carries
// them: a request's head is judged before its body is read (route, token,
// content encoding, declared size), then the whole request is answered.
// The server and the fuzz target both drive it with built requests.

#include "platform/cloud/BackendService.h"

#include <QFile>
#include <QJsonObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::cloud {

class ResponseStream;
class StoreRoutes;

class BackendRoutes {
public:
    struct Request {
        std::string method;
        std::string path;  // decoded, without the query
        // Header names in lower case.
        std::multimap<std::string, std::string> headers;
        // Query arguments, decoded.
        std::multimap<std::string, std::string> params;
        std::string body;
        // The client's address; whether it is a loopback one, and whether
        // the request came over TLS.
        std::string peerAddress;
        bool peerLoopback = true;
        bool secure = false;
        // The matched route's captures ([0]: the whole path), set by admit().
        std::vector<std::string> matches;
        int route = -1;               // set by admit()
        size_t maxBodyBytes = 0;      // set by admit()
        // Where the server writes the body instead of `body` (an object's
        // bytes), set by the route's check of the head; "": in memory.
        std::string bodyFile;

        // The first value of the header, or "".
        std::string header(const std::string& name) const;
        bool hasParam(const std::string& name) const { return params.count(name) > 0; }
        std::string param(const std::string& name) const;
    };

    struct Response {
        int status = 200;
        std::string body;
        std::string contentType;
        std::vector<std::pair<std::string, std::string>> headers;
        // A stored object served from its file instead of body.
        std::shared_ptr<QFile> file;
        qint64 fileSize = 0;
        // A body written as it comes instead of body.
        std::shared_ptr<ResponseStream> stream;

        void setContent(std::string content, std::string type) {
            body = std::move(content);
            contentType = std::move(type);
        }
        void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
        // A JSON answer; an error one is {"error", "reason"}, without an empty reason.
        void setJson(int status, const QJsonObject& json);
        void setError(int status, const QString& error, const QString& reason = {});
    };

    // Requests with more headers than this are refused (431).
    static constexpr int maxHeaderCount = 64;

    explicit BackendRoutes(BackendService::Options options);
    ~BackendRoutes();

    // False without a store or an event project.
    bool valid() const;
    // The address the service answers on, for the addresses it hands out.
    void setPort(int port);

    // Judges a request whose head is in (method, path, headers, params):
    // the refusal to answer at once without reading the body, or none, with
    // the route and its body cap set in the request.
    std::optional<Response> admit(Request& head);
    // Answers an admitted request whose body has been read.
    Response handle(const Request& request);

    // A route of another file: its own check of the head, then its handler.
    // Its body is capped by the service's maxBodyBytes, or maxObjectBytes
    // where it carries a stored object's bytes.
    void addRoute(std::string method, const QString& pattern, size_t maxBodyBytes, std::function<bool(Request&)> admits,
                  std::function<void(const Request&, Response&)> run, bool objectBody = false);
    // The document store's and the sign-in's routes.
    StoreRoutes& storeRoutes();

    BackendRoutes(const BackendRoutes&) = delete;
    BackendRoutes& operator=(const BackendRoutes&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform::cloud
