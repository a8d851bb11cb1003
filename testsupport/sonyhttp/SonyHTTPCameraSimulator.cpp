/*
 * Plays a Sony camera with a Web API on one address: one HTTP server hands out the device
 * description, a second answers JSON calls and serves postviews, contents and live view, and an
 * optional thread answers SSDP searches. A call passes from its route to handleRPC, which records
 * it, applies holds and simulated failures, and then lets answer() work out the result. Changes on
 * the camera are queued as events and leave with the next getEvent. Tests and server threads share
 * the state under mutex_, and changed_ wakes whoever waits on it. Servers run between start() and
 * stop().
 */
#include "testsupport/sonyhttp/SonyHTTPCameraSimulator.h"
#include "testsupport/ServerReady.h"

#include "testsupport/sonyhttp/SonyLiveViewPackets.h"

#include <httplib.h>

#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace testsupport::sonyhttp {

namespace {

using namespace std::chrono_literals;

// The key names differ per property, so they are passed in. Setting the aperture to 5.6 gives type
// fNumber, currentFNumber 5.6 and the list under fNumberCandidates.
QJsonObject propertyEvent(const char* type, const char* currentKey, const QJsonValue& current, const char* candidatesKey,
                          const QJsonArray& candidates) {
    return QJsonObject{{"type", type}, {currentKey, current}, {candidatesKey, candidates}};
}

}  // namespace

SonyHTTPCameraSimulator::SonyHTTPCameraSimulator(std::string address, QString model)
    : address_(std::move(address)), model_(std::move(model)) {
    // Clients append the service name to this base, which gives paths such as /sony/camera that
    // the POST route matches.
    const QString base = QStringLiteral("http://%1:%2/sony").arg(QString::fromStdString(address_)).arg(apiPort);
    services_ = {{"guide", base}, {"camera", base}, {"system", base}, {"avContent", base}};
    availableAPIs_ = {"getAvailableApiList", "getApplicationInfo", "getMethodTypes", "getEvent", "startRecMode", "stopRecMode",
                      "actTakePicture", "awaitTakePicture", "actHalfPressShutter", "cancelHalfPressShutter",
                      "setTouchAFPosition", "cancelTouchAFPosition", "startLiveview", "startLiveviewWithSize",
                      "stopLiveview", "getAvailableLiveviewSize", "setLiveviewFrameInfo", "getCameraFunction",
                      "setCameraFunction", "getStorageInformation", "setIsoSpeedRate", "setFNumber", "setShutterSpeed",
                      "setExposureCompensation", "setWhiteBalance", "getAvailableWhiteBalance", "setFocusMode",
                      "setSelfTimer", "setContShootingMode", "getAvailableContShootingMode", "setContShootingSpeed"};
    storage_ = QJsonObject{{"storageID", "Memory Card 1"},
                           {"recordTarget", true},
                           {"numberOfRecordableImages", 120},
                           {"recordableTime", -1},
                           {"storageDescription", "SD Card"}};
    liveViewSizes_ = QJsonArray{"M", "L"};
    postview_ = makeJPEG(1616, 1080, Qt::darkYellow);
    // Registers the handlers but opens no port; that waits for start().
    route();
}

// The threads must be joined before the members go, as destroying a joinable std::thread
// terminates the process.
SonyHTTPCameraSimulator::~SonyHTTPCameraSimulator() { stop(); }

std::unique_ptr<SonyHTTPCameraSimulator> SonyHTTPCameraSimulator::startOnFreeAddress(int first, int last, QString model) {
    for (int n = first; n <= last; ++n) {
        auto simulator = std::make_unique<SonyHTTPCameraSimulator>("127.0.0." + std::to_string(n), model);
        if (simulator->start()) return simulator;
    }
    return nullptr;
}

// Binding happens on the calling thread, so a port already taken shows as false before a thread
// exists.
bool SonyHTTPCameraSimulator::listen(httplib::Server& server, int port, std::thread& thread) {
    if (!server.bind_to_port(address_, port)) return false;
    // The thread holds a reference to the server object, which therefore has to outlive it: join
    // before replacing or destroying the server.
    thread = std::thread([&server] { server.listen_after_bind(); });
    return testsupport::waitUntilServerRuns(server);
}

bool SonyHTTPCameraSimulator::start() {
    {
        std::lock_guard lock(mutex_);
        // Left true by an earlier stop(), it would make each JSON call answer 503.
        stopping_ = false;
    }
    // When the second server fails, the first may already run, so stop() takes down whatever was
    // started.
    if (listen(*description_, descriptionPort, descriptionThread_) && listen(*api_, apiPort, apiThread_)) return true;
    stop();
    return false;
}

// Can be called repeatedly, and after a start that failed halfway: threads are joined if joinable,
// and the socket is closed if open.
void SonyHTTPCameraSimulator::stop() {
    ssdpStop_ = true;
    // Joined before the socket is closed, so the responder never polls a closed descriptor.
    if (ssdpThread_.joinable()) ssdpThread_.join();
    if (ssdpSocket_ >= 0) ::close(ssdpSocket_);
    ssdpSocket_ = -1;
    {
        std::lock_guard lock(mutex_);
        // Has to come before the servers stop. Handlers held in a wait, and live view streams
        // without an end, go on until they see this flag, and the joins below would wait for them.
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto* pair : {&description_, &api_})
        if (*pair) (*pair)->stop();
    if (descriptionThread_.joinable()) descriptionThread_.join();
    if (apiThread_.joinable()) apiThread_.join();
}

// Takes down or brings back just the API server; the description server goes on answering, and
// recorded requests and settings are kept.
bool SonyHTTPCameraSimulator::setAPIListening(bool listening) {
    if (!listening) {
        api_->stop();
        if (apiThread_.joinable()) apiThread_.join();
        return true;
    }
    // A fresh server object with the same routes.
    auto old = std::move(api_);
    // route() makes both servers anew. The running description server is set aside and put back
    // afterwards, because its thread still uses that object.
    auto description = std::move(description_);
    route();
    description_ = std::move(description);
    return listen(*api_, apiPort, apiThread_);
}

QUrl SonyHTTPCameraSimulator::descriptionURL() const {
    return QUrl(QStringLiteral("http://%1:%2/dd.xml").arg(address()).arg(descriptionPort));
}

QUrl SonyHTTPCameraSimulator::apiURL(const QString& path) const {
    return QUrl(QStringLiteral("http://%1:%2%3").arg(address()).arg(apiPort).arg(path));
}

// Returned, not sent: the caller decides how it reaches the client. Its LOCATION leads to the
// description, whose UDN holds the same uuid as the USN here.
QByteArray SonyHTTPCameraSimulator::notifyMessage() const {
    return QStringLiteral("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                          "LOCATION: %1\r\nNT: urn:schemas-sony-com:service:ScalarWebAPI:1\r\nNTS: ssdp:alive\r\n"
                          "SERVER: UPnP/1.0 SonyImagingDevice/1.0\r\n"
                          "USN: uuid:%2::urn:schemas-sony-com:service:ScalarWebAPI:1\r\n\r\n")
        .arg(descriptionURL().toString(), uuid())
        .toUtf8();
}

// ST names the Web API service even when the search asked for ssdp:all.
QByteArray SonyHTTPCameraSimulator::searchResponse() const {
    return QStringLiteral("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %1\r\n"
                          "SERVER: UPnP/1.0 SonyImagingDevice/1.0\r\nST: urn:schemas-sony-com:service:ScalarWebAPI:1\r\n"
                          "USN: uuid:%2::urn:schemas-sony-com:service:ScalarWebAPI:1\r\n\r\n")
        .arg(descriptionURL().toString(), uuid())
        .toUtf8();
}

// Separate from start(), for tests that need discovery by search. On failure it leaves ssdpSocket_
// at -1, so stop() has nothing to close.
bool SonyHTTPCameraSimulator::startSSDPResponder() {
    ssdpSocket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (ssdpSocket_ < 0) return false;
    // Lets several sockets bind port 1900, such as those of simulators on other addresses.
    int one = 1;
    ::setsockopt(ssdpSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to the wildcard address, since searches are sent to the multicast group and not to
    // address_.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    // Joins the group on the interface that owns address_, not on the system's default one.
    ip_mreq membership{};
    ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    ::inet_pton(AF_INET, address_.c_str(), &membership.imr_interface);
    if (::bind(ssdpSocket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(ssdpSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        ::close(ssdpSocket_);
        ssdpSocket_ = -1;
        return false;
    }
    // Cleared before the thread starts; a value left over from stop() would end its loop at once.
    ssdpStop_ = false;
    ssdpThread_ = std::thread([this] { answerSearches(); });
    return true;
}

void SonyHTTPCameraSimulator::answerSearches() {
    while (!ssdpStop_) {
        pollfd p{ssdpSocket_, POLLIN, 0};
        // The short timeout bounds how long stop() waits: the loop looks at ssdpStop_ again after
        // 20 ms at the latest when no datagram comes. Timeouts and poll errors both just go round
        // again.
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(ssdpSocket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        const QString datagram = QString::fromUtf8(buffer, int(n));
        if (!datagram.startsWith(QLatin1String("M-SEARCH"))) continue;
        // Stays empty when there is no ST header, and the search is then ignored. Header names are
        // matched without regard to case.
        QString target;
        for (const QString& line : datagram.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1String("ST:"), Qt::CaseInsensitive)) target = line.mid(3).trimmed();
        // Searches for other targets get no reply at all, as SSDP expects of a device that does
        // not match.
        if (target != QLatin1String("urn:schemas-sony-com:service:ScalarWebAPI:1") && target != QLatin1String("ssdp:all")) continue;
        const QByteArray answer = searchResponse();
        ::sendto(ssdpSocket_, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        ++searchesAnswered_;
    }
}

// Makes new servers and registers their handlers. The handlers reach the camera through this and
// read its state per request, so settings changed later apply without routing again.
void SonyHTTPCameraSimulator::route() {
    description_ = std::make_unique<httplib::Server>();
    api_ = std::make_unique<httplib::Server>();
    // No SO_REUSEPORT: a port another test process holds must fail to bind
    // rather than share its connections.
    for (httplib::Server* server : {description_.get(), api_.get()})
        server->set_socket_options([](int sock) {
            // Allows the port to be bound again soon after a stop, while old connections still
            // linger, which setAPIListening(true) relies on.
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<void*>(&yes), sizeof(yes));
        });
    // Idle keep-alive connections and held long polls each keep a thread:
    // enough of them that no request waits for one.
    api_->new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Stopping waits for idle keep-alive connections: keep that short.
    api_->set_keep_alive_timeout(1);
    description_->set_keep_alive_timeout(1);
    description_->Get("/dd.xml", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // A body set by the test replaces the whole document, so it can also be malformed XML.
        if (descriptionBody_) {
            res.set_content(descriptionBody_->toStdString(), "text/xml");
            return;
        }
        QString services;
        for (const auto& [type, url] : services_)
            services += QStringLiteral("<av:X_ScalarWebAPI_Service><av:X_ScalarWebAPI_ServiceType>%1</av:X_ScalarWebAPI_ServiceType>"
                                       "<av:X_ScalarWebAPI_ActionList_URL>%2</av:X_ScalarWebAPI_ActionList_URL>"
                                       "<av:X_ScalarWebAPI_AccessType /></av:X_ScalarWebAPI_Service>")
                            .arg(type, url);
        // The three values go in with one arg() call, so a percent sign followed by a digit inside
        // a value is not taken for a placeholder.
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
                           "xmlns:av=\"urn:schemas-sony-com:av\"><specVersion><major>1</major><minor>0</minor></specVersion>"
                           "<device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
                           "<friendlyName>%1</friendlyName><manufacturer>Sony Corporation</manufacturer>"
                           "<modelName>SonyImagingDevice</modelName><UDN>uuid:%2</UDN>"
                           "<av:X_ScalarWebAPI_DeviceInfo><av:X_ScalarWebAPI_Version>1.0</av:X_ScalarWebAPI_Version>"
                           "<av:X_ScalarWebAPI_ServiceList>%3</av:X_ScalarWebAPI_ServiceList>"
                           "</av:X_ScalarWebAPI_DeviceInfo></device></root>")
                .arg(model_, uuid(), services);
        res.set_content(xml.toStdString(), "text/xml");
    });
    // The path's last part is the service: /sony/avContent arrives as avContent. API errors travel
    // in the JSON with status 200; the status changes just for a simulated HTTP failure or while
    // stopping.
    api_->Post(R"(/sony/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        const std::string body = handleRPC(QString::fromStdString(req.matches[1].str()), req.body, status);
        res.status = status;
        res.set_content(body, "application/json");
    });
    // The name in the path is ignored: all postview URLs return the current postview image and
    // count as a download.
    api_->Get(R"(/postview/(.+))", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++postviewDownloads_;
        res.set_content(postview_.toStdString(), "image/jpeg");
    });
    api_->Get(R"(/contents/(\w+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        const QString kind = QString::fromStdString(req.matches[1].str());
        const QString name = QString::fromStdString(req.matches[2].str());
        // Originals carry bytes of their own per name, thumb is 160 by 120, and any other kind is
        // 640 by 480. The name is not looked up in the contents, so unknown ones are served too.
        const QByteArray bytes = kind == "original" ? contentBytes(name) : makeJPEG(kind == "thumb" ? 160 : 640, kind == "thumb" ? 120 : 480);
        res.set_content(bytes.toStdString(), "image/jpeg");
    });
    api_->Get("/liveview/liveviewstream", [this](const httplib::Request&, httplib::Response& res) {
        std::vector<QByteArray> script;
        bool ends;
        {
            std::lock_guard lock(mutex_);
            ++liveViewConnections_;
            // Copied per connection: a new script applies to the next connection and leaves
            // running streams alone.
            script = liveViewScript_;
            ends = liveViewEnds_;
        }
        // Shared pointer, because the provider is called again for each piece and has to find its
        // position where the last call left it.
        auto step = std::make_shared<size_t>(0);
        auto sequence = std::make_shared<uint16_t>(0);
        const QByteArray frame = imagePacket(makeJPEG(640, 480), 0);
        res.set_chunked_content_provider("image/jpeg", [this, script, ends, step, sequence, frame](size_t, httplib::DataSink& sink) {
            {
                std::lock_guard lock(mutex_);
                // Checked on each call, since a stream without an end would otherwise keep its
                // server thread busy through stop(). Returning false ends the connection.
                if (stopping_) return false;
            }
            // One piece per call. With a script of three pieces, calls one to three send them, and
            // the fourth either closes the stream or begins with the standard frame.
            if (*step < script.size()) {
                const QByteArray& piece = script[(*step)++];
                return sink.write(piece.constData(), size_t(piece.size()));
            }
            if (ends) {
                sink.done();
                return true;
            }
            // Paces the standard frame to roughly 33 a second at most.
            std::this_thread::sleep_for(30ms);
            ++*sequence;
            return sink.write(frame.constData(), size_t(frame.size()));
        });
    });
}

// Records the call, waits while it is held, then answers with a simulated failure or with the real
// result. A body that is not JSON yields an empty method name and ends as No Such Method.
std::string SonyHTTPCameraSimulator::handleRPC(const QString& service, const std::string& body, int& status) {
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    const QString method = request.value("method").toString();
    const QJsonArray params = request.value("params").toArray();
    // A unique_lock, since both the hold below and the long poll in answer() must give the mutex
    // up while they wait.
    std::unique_lock lock(mutex_);
    // Recorded before the hold, so waitForCount sees a request whose answer is still being held
    // back.
    requests_.push_back({service, method, params, request.value("version").toString()});
    changed_.notify_all();
    // dead_ holds all methods, held_ a single one. The knobs are read after this wait, so a
    // failure set during the hold still applies to the held call.
    changed_.wait(lock, [this, &method] { return stopping_ || (!dead_ && !held_[method]); });
    if (stopping_) {
        status = 503;
        return {};
    }
    QJsonObject answerObject{{"id", request.value("id")}};
    // A positive count is used up and a negative one lasts until cleared. With times 2, two calls
    // fail and the third is answered normally; the spent entry stays at 0.
    if (auto it = knobs_.find(method); it != knobs_.end() && it->second.times != 0) {
        Knob knob = it->second;
        if (it->second.times > 0) --it->second.times;
        // A nonzero HTTP status wins over the error code, and its body goes out as it is, not
        // wrapped in JSON.
        if (knob.httpStatus) {
            status = knob.httpStatus;
            return knob.httpBody;
        }
        answerObject.insert("error", QJsonArray{knob.errorCode, "Simulated"});
        return QJsonDocument(answerObject).toJson(QJsonDocument::Compact).toStdString();
    }
    std::optional<QJsonArray> error;
    const QJsonValue result = answer(service, method, params, error, lock);
    // Looked at again because answer() may have released the lock during a long poll, and stop()
    // may have come in meanwhile.
    if (stopping_) {
        status = 503;
        return {};
    }
    // An error replaces the result altogether. getMethodTypes is the one method whose answer goes
    // under results instead of result.
    if (error)
        answerObject.insert("error", *error);
    else
        answerObject.insert(method == "getMethodTypes" ? "results" : "result", result);
    return QJsonDocument(answerObject).toJson(QJsonDocument::Compact).toStdString();
}

// The Locked suffix means that the caller already holds mutex_; locking again here would deadlock.
QJsonObject SonyHTTPCameraSimulator::availableApiEventLocked() const {
    return QJsonObject{{"type", "availableApiList"}, {"names", QJsonArray::fromStringList(availableAPIs_)}};
}

// Events keep their order, and the notification ends a long poll that is waiting for one.
void SonyHTTPCameraSimulator::queueEventLocked(const QJsonObject& event) {
    pendingEvents_.push_back(event);
    changed_.notify_all();
}

// Empties the queue, so an event reaches a single getEvent and no later one. A full answer with
// one event pending has five entries: null, the API list, the status, an empty array and the
// event. A long poll that ran out has just the null.
QJsonArray SonyHTTPCameraSimulator::eventsLocked(bool full) {
    QJsonArray events;
    events.append(QJsonValue::Null);
    if (full) {
        events.append(availableApiEventLocked());
        events.append(QJsonObject{{"type", "cameraStatus"}, {"cameraStatus", "IDLE"}});
        events.append(QJsonArray());
    }
    while (!pendingEvents_.empty()) {
        // Some events come wrapped in an array of their own.
        const QJsonObject e = pendingEvents_.front();
        pendingEvents_.pop_front();
        if (e.value("type") == "batteryInfo")
            events.append(QJsonArray{e});
        else
            events.append(e);
    }
    return events;
}

// Must keep to the shape of the /contents route, which takes the kind and the name from the path.
QString SonyHTTPCameraSimulator::contentURL(const QString& kind, const QString& name) const {
    return apiURL(QStringLiteral("/contents/%1/%2").arg(kind, name)).toString();
}

// Wraps the entry in an array of one, which getContentList unwraps again. Thumbnail and large
// image are named after the first file, while the originals list all of them. The protection flag
// is sent as text, not as a JSON boolean.
QJsonArray SonyHTTPCameraSimulator::contentEntryLocked(const Content& c) const {
    QJsonArray originals;
    for (const QString& name : c.fileNames)
        originals.append(QJsonObject{{"fileName", name}, {"stillObject", "jpeg"}, {"url", contentURL("original", name)}});
    return QJsonArray{QJsonObject{
        {"uri", c.uri},
        {"contentKind", c.kind},
        {"isProtected", c.isProtected ? "true" : "false"},
        {"createdTime", "2026-03-04T05:06:07+0100"},
        {"content", QJsonObject{{"original", originals},
                                {"thumbnailUrl", contentURL("thumb", c.fileNames.value(0))},
                                {"largeUrl", contentURL("large", c.fileNames.value(0))}}}}};
}

// Runs with mutex_ held; the lock is passed along so that getEvent can wait on it. Once error is
// set, the caller ignores the returned value.
QJsonValue SonyHTTPCameraSimulator::answer(const QString& service, const QString& method, const QJsonArray& params,
                                           std::optional<QJsonArray>& error, std::unique_lock<std::mutex>& lock) {
    // The answer of calls that have nothing to report.
    const auto ok = QJsonArray{0};
    if (service == "system") {
        if (method == "setCurrentTime") return ok;
        error = QJsonArray{12, "No Such Method"};
        return {};
    }
    if (service == "avContent") {
        if (method == "getSchemeList") return QJsonArray{QJsonArray{QJsonObject{{"scheme", "storage"}}}};
        if (method == "getSourceList") return QJsonArray{QJsonArray{QJsonObject{{"source", "storage:memoryCard1"}}}};
        if (method == "getContentCount") return QJsonArray{QJsonObject{{"count", int(contents_.size())}}};
        if (method == "getContentList") {
            const QJsonObject p = params.at(0).toObject();
            const int start = p.value("stIdx").toInt();
            // The cap wins over the count asked for, so clients have to fetch in pages. With six
            // contents, a cap of 3 and a request for 50 from index 4, the loop gives entries 4 and
            // 5.
            const int count = std::min(p.value("cnt").toInt(), contentListCap_);
            QJsonArray entries;
            for (int i = start; i < start + count && i < int(contents_.size()); ++i) entries.append(contentEntryLocked(contents_[size_t(i)]).at(0));
            return QJsonArray{entries};
        }
        if (method == "deleteContent") {
            // Deletes one item per call: further URIs in the list are not looked at.
            const QString uri = params.at(0).toObject().value("uri").toArray().at(0).toString();
            for (auto it = contents_.begin(); it != contents_.end(); ++it)
                if (it->uri == uri) {
                    // Leaves the loop for the error below, so a protected item gets the same
                    // answer as an unknown URI.
                    if (it->isProtected) break;
                    // Erasing invalidates the iterator, hence the return right after it.
                    contents_.erase(it);
                    return QJsonArray();
                }
            error = QJsonArray{41003, "Content Not Deleted"};
            return {};
        }
        error = QJsonArray{12, "No Such Method"};
        return {};
    }
    if (service != "camera") {
        error = QJsonArray{12, "No Such Method"};
        return {};
    }
    if (method == "getEvent") {
        // True asks to wait for news, false for the full state at once. A missing parameter counts
        // as false.
        const bool longPoll = params.at(0).toBool();
        // Waits one second at most and frees the mutex meanwhile, so other calls and pushEvent can
        // bring the event it waits for.
        if (longPoll && pendingEvents_.empty())
            changed_.wait_for(lock, 1s, [this] { return stopping_ || !pendingEvents_.empty(); });
        return eventsLocked(!longPoll);
    }
    if (method == "getAvailableApiList") return QJsonArray{QJsonArray::fromStringList(availableAPIs_)};
    // Both texts carry white space around them, so a client has to trim before it compares or
    // parses.
    if (method == "getApplicationInfo") return QJsonArray{" Smart Remote Control\n", applicationVersion_ + " "};
    if (method == "getCameraFunction") return QJsonArray{cameraFunction_};
    if (method == "getMethodTypes") {
        QJsonArray results;
        // One row per version: with 1.0 and 1.1 set, getEvent appears twice. The loop below leaves
        // it out so that it gains no extra 1.0 row.
        for (const QString& v : getEventVersions_) results.append(QJsonArray{"getEvent", "bool", "", v});
        for (const QString& name : availableAPIs_)
            if (name != "getEvent") results.append(QJsonArray{name, "", "", "1.0"});
        // One field shorter than the rows above; a parser that reads the version unchecked would
        // run past its end.
        results.append(QJsonArray{"shortEntry", "", ""});
        return results;
    }
    // Accepted without any change of state. In particular stopLiveview ends no stream; that is up
    // to the client closing its connection, or to the script.
    if (method == "startRecMode" || method == "stopRecMode" || method == "setLiveviewFrameInfo" ||
        method == "cancelTouchAFPosition" || method == "actHalfPressShutter" || method == "cancelHalfPressShutter" ||
        method == "startBulbShooting" || method == "startContShooting" || method == "stopLiveview")
        return ok;
    // The call itself always succeeds, and the outcome follows as an event. With the result
    // Success the function changes; another text is announced but changes nothing; an empty one
    // sends no event, which leaves the client waiting.
    if (method == "setCameraFunction") {
        const QString wanted = params.at(0).toString();
        const bool success = cameraFunctionResult_ == "Success";
        if (success) cameraFunction_ = wanted;
        if (!cameraFunctionResult_.isEmpty())
            queueEventLocked(QJsonObject{{"type", "cameraFunctionResult"}, {"cameraFunctionResult", cameraFunctionResult_}});
        return ok;
    }
    if (method == "getStorageInformation") {
        // Without a card the list is there but empty.
        if (!storage_) return QJsonArray{QJsonArray()};
        return QJsonArray{QJsonArray{*storage_}};
    }
    if (method == "getAvailableContShootingMode")
        return QJsonArray{QJsonObject{{"contShootingMode", contShootingMode_}, {"candidate", QJsonArray::fromStringList(contShootingModes_)}}};
    if (method == "setContShootingMode") {
        // Taken over without a check against the candidates.
        contShootingMode_ = params.at(0).toObject().value("contShootingMode").toString();
        queueEventLocked(QJsonObject{{"type", "contShootingMode"}, {"contShootingMode", contShootingMode_},
                                     {"candidate", QJsonArray::fromStringList(contShootingModes_)}});
        return ok;
    }
    if (method == "actTakePicture" || method == "awaitTakePicture") {
        // Shared by both methods: with two busy answers set, actTakePicture and the
        // awaitTakePicture after it both fail, and the next call of either returns the picture.
        if (busyAnswers_ > 0) {
            --busyAnswers_;
            error = QJsonArray{40403, "Still Capturing Not Finished"};
            return {};
        }
        // One counter numbers all postviews, so a picture, a bulb shot and a burst in turn give
        // pict1, bulb2 and cont3.
        return QJsonArray{QJsonArray{apiURL(QStringLiteral("/postview/pict%1.JPG").arg(++postviewCounter_)).toString()}};
    }
    if (method == "stopBulbShooting")
        return QJsonArray{QJsonArray{apiURL(QStringLiteral("/postview/bulb%1.JPG").arg(++postviewCounter_)).toString()}};
    if (method == "stopContShooting") {
        // The picture URLs of a burst come by event; the call itself returns just 0.
        queueEventLocked(QJsonObject{
            {"type", "contShooting"},
            {"contShootingUrl", QJsonArray{QJsonObject{{"postviewUrl", apiURL(QStringLiteral("/postview/cont%1.JPG").arg(++postviewCounter_)).toString()},
                                                       {"thumbnailUrl", apiURL("/postview/thumb.JPG").toString()}}}}});
        return ok;
    }
    if (method == "setTouchAFPosition") return QJsonArray{0, QJsonObject{{"AFResult", true}, {"AFType", "Touch"}}};
    // The last size in the list is reported as the current one, with L as the fallback for an
    // empty list.
    if (method == "getAvailableLiveviewSize") return QJsonArray{liveViewSizes_.isEmpty() ? QJsonValue("L") : liveViewSizes_.last(), liveViewSizes_};
    if (method == "startLiveview" || method == "startLiveviewWithSize")
        return QJsonArray{apiURL("/liveview/liveviewstream").toString()};
    if (method == "getAvailableWhiteBalance")
        return QJsonArray{QJsonObject{{"whiteBalanceMode", "Color Temperature"}, {"colorTemperature", 3200}},
                          QJsonArray{QJsonObject{{"whiteBalanceMode", "Auto WB"}, {"colorTemperatureRange", QJsonArray()}},
                                     QJsonObject{{"whiteBalanceMode", "Daylight"}, {"colorTemperatureRange", QJsonArray()}},
                                     QJsonObject{{"whiteBalanceMode", "Color Temperature"},
                                                 {"colorTemperatureRange", QJsonArray{9900, 2500, 100}}}}};
    // Has to stay below the setters with an answer of their own, such as setCameraFunction, which
    // would otherwise end in this branch.
    if (method.startsWith("set")) {
        // Setters are echoed as events.
        const QString property = method.mid(3);
        // Echoed as received, even when it is not among the candidates. The value is not stored,
        // so a later full getEvent does not repeat it.
        const QJsonValue value = params.at(0);
        if (property == "IsoSpeedRate")
            queueEventLocked(propertyEvent("isoSpeedRate", "currentIsoSpeedRate", value, "isoSpeedRateCandidates",
                                           QJsonArray{"AUTO", "100", "200", "400", "800", "1600"}));
        else if (property == "FNumber")
            queueEventLocked(propertyEvent("fNumber", "currentFNumber", value, "fNumberCandidates", QJsonArray{"4.0", "5.6", "8.0", "11"}));
        else if (property == "ShutterSpeed")
            queueEventLocked(propertyEvent("shutterSpeed", "currentShutterSpeed", value, "shutterSpeedCandidates",
                                           QJsonArray{"1/250", "1/125", "0.5\"", "1\""}));
        else if (property == "FocusMode")
            queueEventLocked(propertyEvent("focusMode", "currentFocusMode", value, "focusModeCandidates", QJsonArray{"AF-S", "AF-C", "MF"}));
        else if (property == "SelfTimer")
            queueEventLocked(propertyEvent("selfTimer", "currentSelfTimer", value, "selfTimerCandidates", QJsonArray{0, 2, 10}));
        else if (property == "ExposureCompensation")
            queueEventLocked(QJsonObject{{"type", "exposureCompensation"}, {"currentExposureCompensation", value},
                                         {"maxExposureCompensation", 9}, {"minExposureCompensation", -9},
                                         {"stepIndexOfExposureCompensation", 1}});
        else if (property == "WhiteBalance")
            queueEventLocked(QJsonObject{{"type", "whiteBalance"}, {"currentWhiteBalanceMode", value}, {"checkAvailability", false}});
        else {
            error = QJsonArray{12, "No Such Method"};
            return {};
        }
        return ok;
    }
    error = QJsonArray{12, "No Such Method"};
    return {};
}

// A copy, because server threads may add requests while the caller reads.
std::vector<SonyHTTPCameraSimulator::Request> SonyHTTPCameraSimulator::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Locks through requestsNamed, so it must not be called with mutex_ held.
int SonyHTTPCameraSimulator::count(const QString& method) const { return int(requestsNamed(method).size()); }

std::vector<SonyHTTPCameraSimulator::Request> SonyHTTPCameraSimulator::requestsNamed(const QString& method) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_)
        if (r.method == method) out.push_back(r);
    return out;
}

// Counts from the last clearRequests(), so requests already recorded satisfy it at once. False
// means that the timeout passed first.
bool SonyHTTPCameraSimulator::waitForCount(const QString& method, int n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.method == method; }) >= n;
    });
}

void SonyHTTPCameraSimulator::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SonyHTTPCameraSimulator::setServices(std::vector<std::pair<QString, QString>> services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
}

void SonyHTTPCameraSimulator::setDescriptionBody(std::optional<QByteArray> body) {
    std::lock_guard lock(mutex_);
    descriptionBody_ = std::move(body);
}

// Changes what the camera advertises, not what it answers: answer() does not consult this list.
// Without announce, clients learn of the change when they next ask.
void SonyHTTPCameraSimulator::setAvailableAPIs(const QStringList& names, bool announce) {
    std::lock_guard lock(mutex_);
    availableAPIs_ = names;
    if (announce) queueEventLocked(availableApiEventLocked());
}

QStringList SonyHTTPCameraSimulator::availableAPIs() const {
    std::lock_guard lock(mutex_);
    return availableAPIs_;
}

void SonyHTTPCameraSimulator::pushEvent(const QJsonObject& event) {
    std::lock_guard lock(mutex_);
    queueEventLocked(event);
}

// All are queued under one lock, so a waiting long poll gets them in a single answer.
void SonyHTTPCameraSimulator::pushEvents(const QList<QJsonObject>& events) {
    std::lock_guard lock(mutex_);
    for (const QJsonObject& event : events) queueEventLocked(event);
}

void SonyHTTPCameraSimulator::setApplicationVersion(const QString& version) {
    std::lock_guard lock(mutex_);
    applicationVersion_ = version;
}

// Sets the state directly: no event is sent, unlike when a client calls the method of the same
// name.
void SonyHTTPCameraSimulator::setCameraFunction(const QString& function) {
    std::lock_guard lock(mutex_);
    cameraFunction_ = function;
}

QString SonyHTTPCameraSimulator::cameraFunction() const {
    std::lock_guard lock(mutex_);
    return cameraFunction_;
}

// Decides how later setCameraFunction calls from the client turn out; see answer().
void SonyHTTPCameraSimulator::setCameraFunctionResult(const QString& result) {
    std::lock_guard lock(mutex_);
    cameraFunctionResult_ = result;
}

void SonyHTTPCameraSimulator::setMethodTypeVersionsOfGetEvent(const QStringList& versions) {
    std::lock_guard lock(mutex_);
    getEventVersions_ = versions;
}

void SonyHTTPCameraSimulator::setStorage(std::optional<QJsonObject> storage) {
    std::lock_guard lock(mutex_);
    storage_ = std::move(storage);
}

// Silent, unlike the client's own setter, which queues an event.
void SonyHTTPCameraSimulator::setContShootingMode(const QString& mode, const QStringList& candidates) {
    std::lock_guard lock(mutex_);
    contShootingMode_ = mode;
    contShootingModes_ = candidates;
}

void SonyHTTPCameraSimulator::answerWithError(const QString& method, int code, int times) {
    std::lock_guard lock(mutex_);
    // The zero status selects the JSON error path in handleRPC. An earlier knob for the same
    // method is replaced, along with its remaining count.
    knobs_[method] = Knob{code, 0, {}, times};
}

// The status must not be 0, which handleRPC takes to mean a JSON error.
void SonyHTTPCameraSimulator::answerWithHTTPStatus(const QString& method, int status, const std::string& body, int times) {
    std::lock_guard lock(mutex_);
    knobs_[method] = Knob{0, status, body, times};
}

void SonyHTTPCameraSimulator::holdAnswers(const QString& method, bool hold) {
    std::lock_guard lock(mutex_);
    held_[method] = hold;
    // Calls already waiting in handleRPC look at the hold again just when notified.
    changed_.notify_all();
}

// Also releases calls that were held, but does not revive a camera made dead.
void SonyHTTPCameraSimulator::clearKnobs() {
    std::lock_guard lock(mutex_);
    knobs_.clear();
    held_.clear();
    changed_.notify_all();
}

// Silences the JSON calls, which are recorded but wait until this is undone or the simulator
// stops. Description, postviews, contents and live view are still served.
void SonyHTTPCameraSimulator::setDead(bool dead) {
    std::lock_guard lock(mutex_);
    dead_ = dead;
    changed_.notify_all();
}

void SonyHTTPCameraSimulator::setStillCaptureBusyAnswers(int n) {
    std::lock_guard lock(mutex_);
    busyAnswers_ = n;
}

QByteArray SonyHTTPCameraSimulator::postviewJPEG() const {
    std::lock_guard lock(mutex_);
    return postview_;
}

void SonyHTTPCameraSimulator::setPostviewJPEG(QByteArray jpeg) {
    std::lock_guard lock(mutex_);
    postview_ = std::move(jpeg);
}

int SonyHTTPCameraSimulator::postviewDownloads() const {
    std::lock_guard lock(mutex_);
    return postviewDownloads_;
}

// The pieces are sent as they are, so a test can split or damage packets at will. Without
// endAfterScript the standard frame follows, repeated until the stream is closed.
void SonyHTTPCameraSimulator::setLiveViewScript(std::vector<QByteArray> pieces, bool endAfterScript) {
    std::lock_guard lock(mutex_);
    liveViewScript_ = std::move(pieces);
    liveViewEnds_ = endAfterScript;
}

void SonyHTTPCameraSimulator::setLiveViewSizes(const QJsonArray& sizes) {
    std::lock_guard lock(mutex_);
    liveViewSizes_ = sizes;
}

int SonyHTTPCameraSimulator::liveViewConnections() const {
    std::lock_guard lock(mutex_);
    return liveViewConnections_;
}

void SonyHTTPCameraSimulator::setContents(std::vector<Content> contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
}

// With count 2 this gives contentId=1 with DSC00001.JPG and contentId=2 with DSC00002.JPG, each an
// item of one file.
void SonyHTTPCameraSimulator::setStillContents(int count) {
    std::vector<Content> contents;
    for (int i = 0; i < count; ++i)
        contents.push_back({QStringLiteral("image:content?contentId=%1").arg(i + 1),
                            {QStringLiteral("DSC%1.JPG").arg(i + 1, 5, 10, QLatin1Char('0'))}});
    // setContents takes the mutex itself, so the list is built without it.
    setContents(std::move(contents));
}

std::vector<SonyHTTPCameraSimulator::Content> SonyHTTPCameraSimulator::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

// Limits a single getContentList answer, not the number of contents.
void SonyHTTPCameraSimulator::setContentListCap(int maximum) {
    std::lock_guard lock(mutex_);
    contentListCap_ = maximum;
}

// The picture is the same for all names; the file name appended after it makes the bytes differ,
// so a test can tell which file was downloaded. It touches no shared state and needs no lock.
QByteArray SonyHTTPCameraSimulator::contentBytes(const QString& fileName) const {
    QByteArray bytes = makeJPEG(800, 600, Qt::darkGreen);
    bytes.append(fileName.toUtf8());
    return bytes;
}

}  // namespace testsupport::sonyhttp
