// Drives the backend service's routes and handlers with requests built from
// the input: "METHOD PATH?QUERY" on the first line, "Name: value" headers up
// to an empty line, then the body. Header values "$ID", "$WEB" and
// "$GALLERY" become valid tokens, so that the handlers behind the token
// checks are reached too. Runs over a store with one operator, tenant,
// gallery and session.
#include "platform/cloud/BackendRoutes.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <cstdint>
#include <cstdlib>

using namespace platform::cloud;

namespace {

// Each name is used both for the service options and for the signer of its tokens, so the two must
// agree for a token to be accepted.
constexpr const char* eventProject = "fuzz-events";
constexpr const char* galleryProject = "fuzz-galleries";

// The world the inputs run against: operator op1 with finished signup and a membership in tenant
// t1, which has gallery g1 with session s1. The directory is declared first so that it is
// destroyed last, after the routes that use the files in it.
struct Service {
    QTemporaryDir dir;
    std::unique_ptr<BackendRoutes> routes;
    QByteArray idToken, webToken, galleryToken;

    Service() {
        // Points the home, data and config paths into the temporary directory before any store is
        // opened or token signed, so that code reading these variables stays out of the user's own
        // files.
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        BackendService::Options options;
        options.eventProjectID = eventProject;
        options.galleryProjectID = galleryProject;
        options.store = Store::open(dir.filePath("events.sqlite"));
        options.galleryStore = Store::open(dir.filePath("galleries.sqlite"));
        options.galleryStorage = std::make_shared<Storage>("galleries.appspot.com", dir.filePath("storage"));
        options.storages.push_back(options.galleryStorage);
        set(options.store, {"users-v1", "op1"}, {{"signupFinished", true}});
        set(options.store, {"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}});
        set(options.galleryStore, {"tenants-v1", "t1", "galleries", "g1"}, {{"name", "Gallery"}});
        set(options.galleryStore, {"tenants-v1", "t1", "galleries", "g1", "sessions", "s1"}, {{"id", "s1"}});
        routes = std::make_unique<BackendRoutes>(options);
        routes->setPort(8615);
        const QDateTime now = platform::Clock::shared().currentDate();
        // All three tokens share one start time from the shared Clock and end 3600 seconds later.
        const QDateTime later = now.addSecs(3600);
        idToken = TokenSigner::forProject(eventProject)->sign({"op1", "op@example.com", TokenSigner::idKind, now, later});
        // Differs from the ID token only in its kind. The gallery token below has the ID kind but
        // is signed for the other project.
        webToken = TokenSigner::forProject(eventProject)->sign({"op1", "op@example.com", "web", now, later});
        galleryToken = TokenSigner::forProject(galleryProject)->sign({"op1", "op@example.com", TokenSigner::idKind, now, later});
    }
    static void set(const std::shared_ptr<Store>& store, const QStringList& path, const QVariantMap& data) {
        DocumentWrite write;
        write.data = data;
        // The write runs on the store's own queue, and the call waits for it, so each document is
        // in place before the next step.
        store->queue()->syncResult([&] { return store->write(path, write); });
    }
    // Replaces a value only when it equals a placeholder as a whole; "x$ID" passes through
    // unchanged.
    std::string tokenFor(const std::string& value) const {
        if (value == "$ID") return idToken.toStdString();
        if (value == "$WEB") return webToken.toStdString();
        if (value == "$GALLERY") return galleryToken.toStdString();
        return value;
    }
};

Service& service() {
    static int argc = 1;
    static char name[] = "fuzz_backend_routes";
    static char* argv[] = {name, nullptr};
    // The application object is made before the service and, as a later static is destroyed first,
    // outlives it. It keeps references to argc and argv, which is why those are static too.
    static QCoreApplication app(argc, argv);
    static Service s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One service is kept for all inputs, so the set-up runs once and what handlers write to the
    // stores remains for later inputs.
    Service& s = service();
    const std::string input(reinterpret_cast<const char*>(data), size);
    BackendRoutes::Request request;
    size_t at = input.find('\n');
    const std::string line = input.substr(0, at);
    const size_t space = line.find(' ');
    // Without a space there is no method and path to separate, so the input is dropped.
    if (space == std::string::npos) return 0;
    request.method = line.substr(0, space);
    const std::string target = line.substr(space + 1);
    const size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos)
        for (const auto& [name, value] : QUrlQuery(QString::fromStdString(target.substr(question + 1))).queryItems(QUrl::FullyDecoded))
            request.params.emplace(name.toStdString(), s.tokenFor(value.toStdString()));
    // Here `at` is the newline that ended the previous line. For "GET /a\nA: $ID\n\nhi" it goes
    // from 6 to 13 to 14, where the empty header stops the loop and the body is "hi". If the last
    // line has no newline, `at` becomes npos and the body is empty.
    while (at != std::string::npos) {
        const size_t next = input.find('\n', at + 1);
        const std::string header = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        if (header.empty()) break;
        const size_t colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string name = header.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Skips one space after the colon if there is one; the size test keeps the index in range
        // for a header that ends in its colon.
        request.headers.emplace(name, s.tokenFor(header.substr(colon + 1 + (header.size() > colon + 1 && header[colon + 1] == ' '))));
    }
    const std::string body = at == std::string::npos ? std::string() : input.substr(at + 1);
    if (const auto refusal = s.routes->admit(request)) {
        // A refusal must carry an error status from 400 to 599. Anything else aborts, which the
        // fuzzer reports as a crash for this input.
        if (refusal->status < 400 || refusal->status > 599) std::abort();
        return 0;
    }
    // The server ends a body over the route's cap before it is handed on.
    if (body.size() > request.maxBodyBytes) return 0;
    // The body joins the request only once admit has let it through and its size is within the
    // cap.
    request.body = body;
    const BackendRoutes::Response response = s.routes->handle(request);
    if (response.status < 200 || response.status > 599) std::abort();
    return 0;
}
