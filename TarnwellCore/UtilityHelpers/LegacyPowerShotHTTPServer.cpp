/*
 * Plays the mobile device's part in connecting to a camera: it announces itself over SSDP, serves
 * its description to the camera that answers, and collects the capabilities and card state the
 * camera posts back. Two httplib servers, one for descriptions and one for posts, run on their own
 * threads; their handlers hop to the main queue through onMain() to read or change the object's
 * state. Once both the capability and the camera information have arrived, the camera's next
 * status poll is answered with "Stop" and the waiting completion is called. After that the same
 * object sends requests the other way, switching camera services on and off or powering the camera
 * off. A timeout, a disconnect or destruction leads to teardown(), which stops the announcements
 * before the servers.
 */
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotHTTPServer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUdpSocket>
#include <QUrlQuery>
#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <vector>
#include <mutex>
#include <thread>

namespace TarnwellCore {

namespace {

// Also limits how long stopping a server can block the main queue: while the main queue waits in
// join(), a handler waiting for that same queue is released only by this timeout.
constexpr auto kMainHopTimeout = std::chrono::seconds(2);
constexpr int kRequestTimeoutMs = 3000;
const char* const kManufacturerURL = "https://www.tarnwell.example/";

// Runs fn on the main queue and waits for its answer; none when the main
// queue does not get to it in time (the block is then dropped).
template <class R>
std::optional<R> onMain(std::function<R()> fn) {
    // Must not be waited for on the main queue itself: the block could not run until the wait was
    // over, so the result would be none after the full timeout.
    struct Hop {
        std::mutex mutex;
        std::condition_variable cv;
        bool abandoned = false;
        std::optional<R> result;
    };
    // Shared by the waiting thread and the queued block, because the block may run after the
    // waiter has given up and returned.
    auto hop = std::make_shared<Hop>();
    platform::DispatchQueue::main()->async([hop, fn = std::move(fn)] {
        {
            std::lock_guard lock(hop->mutex);
            // A request that has already been answered as failed must not change state later. Once
            // fn has started it is not called back: if it takes longer than the timeout, the
            // client gets a failure but what fn did stays done.
            if (hop->abandoned) return;
        }
        // Not under the lock: fn may stop the servers, which waits for this handler.
        R result = fn();
        std::lock_guard lock(hop->mutex);
        hop->result = std::move(result);
        hop->cv.notify_all();
    });
    std::unique_lock lock(hop->mutex);
    // The predicate covers both a wakeup without a result and a result that was ready before the
    // wait began.
    if (!hop->cv.wait_for(lock, kMainHopTimeout, [&] { return hop->result.has_value(); })) {
        // The lock is held again here, so the block either sees this flag or has already passed
        // its check.
        hop->abandoned = true;
        return std::nullopt;
    }
    return hop->result;
}

// The default is a failure: Answer{} gives status 500, which handlers return when the object is
// gone or the request is unusable.
struct Answer {
    int status = 500;
    std::string body;
    std::string contentType;
};

void respond(httplib::Response& res, const std::optional<Answer>& answer) {
    // No answer from the main queue turns into the same plain 500.
    const Answer a = answer.value_or(Answer{});
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, a.contentType.c_str());
}

// The text of the root's first child element of each name; only the root's
// presence is required. XML from the camera: no network, no entities.
struct XmlFields {
    // Tells a body that could not be parsed from one that parsed but lacks the wanted elements.
    bool hasRoot = false;
    // A name without a matching element gets no entry, so callers can tell "missing" from "present
    // but not TRUE".
    std::map<std::string, std::optional<std::string>> values;
};

XmlFields readXml(const std::string& body, const std::vector<std::string>& names) {
    XmlFields fields;
    // 1 << 20 is 1,048,576 bytes; a body of exactly that size is still read. The limit also keeps
    // the cast to int below in range.
    if (body.empty() || body.size() > (1 << 20)) return fields;
    xmlDocPtr doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return fields;
    if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
        fields.hasRoot = true;
        for (const std::string& name : names) {
            for (xmlNodePtr child = root->children; child; child = child->next) {
                // Whitespace between elements forms text nodes, which are skipped here. libxml2
                // keeps a declared namespace prefix out of name, so <ns:CardProtect> matches
                // "CardProtect".
                if (child->type != XML_ELEMENT_NODE || name != reinterpret_cast<const char*>(child->name)) continue;
                // xmlNodeGetContent returns a newly allocated string that the caller must release
                // with xmlFree.
                if (xmlChar* text = xmlNodeGetContent(child)) {
                    fields.values[name] = std::string(reinterpret_cast<const char*>(text));
                    xmlFree(text);
                }
                // Later elements with the same name are ignored.
                break;
            }
        }
    }
    xmlFreeDoc(doc);
    return fields;
}

// Only the exact text TRUE counts. "true", "TRUE " with a trailing space and a missing element all
// give false.
bool isTrue(const XmlFields& fields, const std::string& name) {
    const auto it = fields.values.find(name);
    return it != fields.values.end() && it->second == "TRUE";
}

// Puts a newline between the lines but none after the last one.
QByteArray lines(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace

// The two listeners and their threads. A joinable thread is the mark of a started listener, so a
// thread must be joined before its server is started again.
struct LegacyPowerShotHTTPServer::Servers {
    httplib::Server description;
    httplib::Server post;
    std::thread descriptionThread;
    std::thread postThread;

    // stop() has to come first, since the thread ends only when listening ends and join() would
    // otherwise wait forever. Calling this twice, or for a listener that was not started, does
    // nothing.
    static void stop(httplib::Server& server, std::thread& thread) {
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }
    // Looks at the description server alone, the one whose address the announcements carry.
    bool running() const { return descriptionThread.joinable(); }
};

// Handlers are registered after construction because weak_from_this() is still empty inside the
// constructor. libxml2 is initialised here, before handler threads can parse with it at the same
// time.
std::shared_ptr<LegacyPowerShotHTTPServer> LegacyPowerShotHTTPServer::create() {
    xmlInitParser();
    auto server = std::make_shared<LegacyPowerShotHTTPServer>(Token{});
    server->registerHandlers();
    return server;
}

LegacyPowerShotHTTPServer::LegacyPowerShotHTTPServer(Token)
    : m_ssdpSocket(std::make_unique<QUdpSocket>()), m_servers(std::make_unique<Servers>()) {
    m_addressProvider = [] {
        const QString name = TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication();
        if (name.isEmpty()) return std::optional<QString>();
        return std::optional<QString>(TWLNetworkConfigurationHelper::ipAddressOfInterface(name).value_or(QStringLiteral("0.0.0.0")));
    };
}

LegacyPowerShotHTTPServer::~LegacyPowerShotHTTPServer() {
    teardown();
}

// Runs once, from create(). The routes belong to the server objects, which survive stopHTTP(), so
// a restart needs no new registration. Handlers capture weak pointers because the object owns the
// servers that own the handlers; a shared pointer would form a cycle and keep the object alive.
void LegacyPowerShotHTTPServer::registerHandlers() {
    std::weak_ptr<LegacyPowerShotHTTPServer> weak = weak_from_this();
    httplib::Server& description = m_servers->description;
    httplib::Server& post = m_servers->post;

    description.Get("/MobileDevDesc.xml", [weak](const httplib::Request&, httplib::Response& res) {
        respond(res, onMain<Answer>([weak] {
                  const auto self = weak.lock();
                  // After teardown() the address is unset, and a request that still arrives gets
                  // 500 instead of a description without an address.
                  if (!self || !self->m_serverIpAddress) return Answer{};
                  return Answer{200, self->deviceDescription().toStdString(), "text/xml"};
              }));
    });
    description.Get("/desc_iml/CameraConnectedMobile.xml", [weak](const httplib::Request& req, httplib::Response& res) {
        // Drops a port if there is one: "host:port" gives "host", and text without a colon stays
        // whole. The copy is taken here because req does not outlive the handler, while the fetch
        // runs later.
        const QString camera = QString::fromStdString(req.remote_addr).section(QLatin1Char(':'), 0, 0);
        respond(res, onMain<Answer>([weak, camera] {
                  const auto self = weak.lock();
                  if (!self) return Answer{};
                  // The flag is set when the fetch finishes, not when it starts. Two requests
                  // arriving before that start two fetches; later ones start none.
                  if (!self->m_hasRespondedToCameraConnectedMobile) {
                      platform::DispatchQueue::main()->async([weak, camera] {
                          if (const auto s = weak.lock()) s->fetchCameraDescription(camera);
                      });
                  }
                  return Answer{200, serviceDescription().toStdString(), "text/xml"};
              }));
    });
    post.Post("/CameraConnectedMobile/UsecaseStatus", [weak](const httplib::Request&, httplib::Response& res) {
        respond(res, onMain<Answer>([weak] {
                  const auto self = weak.lock();
                  if (!self) return Answer{};
                  // The camera polls this path. It hears "Run" until both posts below have been
                  // accepted, and "Stop" from then on.
                  const bool both = self->m_hasReceivedCapabilityInfo && self->m_hasReceivedCameraInfo;
                  if (both) {
                      // Queued instead of called directly, because completeHandshake() runs the
                      // caller's completion, which may stop the servers. Stopping waits for this
                      // handler, and this handler waits for the present block to return its
                      // answer.
                      platform::DispatchQueue::main()->async([weak] {
                          if (const auto s = weak.lock()) s->completeHandshake();
                      });
                  }
                  return Answer{200, resultDocument(both).toStdString(), "text/xml"};
              }));
    });
    post.Post("/CameraConnectedMobile/CapabilityInfo", [weak](const httplib::Request& req, httplib::Response& res) {
        // Parsing happens on the handler's thread; just the resulting strings cross to the main
        // queue.
        const XmlFields fields = readXml(req.body, {"RemoteCapture_Operating", "Pull_Operating", "GPS_Operating"});
        respond(res, onMain<Answer>([weak, fields] {
                  const auto self = weak.lock();
                  // Without a root element the request fails and the received flag stays false, so
                  // the status poll goes on answering "Run". An element that is merely missing
                  // counts as an unsupported feature.
                  if (!self || !fields.hasRoot) return Answer{};
                  self->m_supportsRemoteCapture = isTrue(fields, "RemoteCapture_Operating");
                  self->m_supportsRemoteFileAccess = isTrue(fields, "Pull_Operating");
                  self->m_supportsGeotagging = isTrue(fields, "GPS_Operating");
                  self->m_hasReceivedCapabilityInfo = true;
                  return Answer{200, {}, {}};
              }));
    });
    post.Post("/CameraConnectedMobile/CameraInfo", [weak](const httplib::Request& req, httplib::Response& res) {
        const XmlFields fields = readXml(req.body, {"CardProtect"});
        respond(res, onMain<Answer>([weak, fields] {
                  const auto self = weak.lock();
                  if (!self) return Answer{};
                  // A body without CardProtect leaves the earlier value alone, which is false
                  // after a teardown(). Unlike CapabilityInfo, this post counts as received
                  // whatever its body holds.
                  if (fields.hasRoot && fields.values.count("CardProtect")) {
                      self->m_storageIsReadOnly = isTrue(fields, "CardProtect");
                  }
                  self->m_hasReceivedCameraInfo = true;
                  return Answer{200, {}, {}};
              }));
    });
    // Has its own route so that a known request gets a 404 with a page and is not logged as
    // unhandled.
    post.Post("/CameraConnectedMobile/NFCData", [weak](const httplib::Request&, httplib::Response& res) {
        respond(res, onMain<Answer>([weak] {
                  if (!weak.lock()) return Answer{};
                  return Answer{404, "<html><body>Not Found.</body></html>", "text/html"};
              }));
    });

    // Catch-alls, matched after the paths above.
    const auto unhandled = [](const char* method) {
        return [method](const httplib::Request& req, httplib::Response& res) {
            std::cout << "Unhandled " << method << ": " << req.path << std::endl;
            res.status = 404;
        };
    };
    // httplib takes the first registered pattern that matches, so a route added below these lines
    // on the same server for the same method would not be reached.
    description.Get(".*", unhandled("GET"));
    description.Post(".*", unhandled("POST"));
    post.Post(".*", unhandled("POST"));
}

// Stopping first clears the handshake flags and joins the old threads. Assigning to a std::thread
// that is still joinable would end the program.
bool LegacyPowerShotHTTPServer::startHTTP() {
    stopHTTP();
    const auto address = m_addressProvider ? m_addressProvider() : std::nullopt;
    if (!address) return false;
    // Stays set after stopHTTP(), since the goodbye messages and the device description need it;
    // teardown() clears it.
    m_serverIpAddress = *address;
    const std::string host = address->toStdString();
    const auto start = [&](httplib::Server& server, std::thread& thread, int64_t port) {
        // Binding happens on the calling thread, so a port that is taken is reported as a failure
        // before a thread exists.
        if (!server.bind_to_port(host, int(port))) {
            std::cout << "Unable to start HTTP server on " << host << ":" << port << std::endl;
            return false;
        }
        // Capturing the server by reference holds because Servers::stop() joins the thread before
        // the server can be destroyed.
        thread = std::thread([&server] { server.listen_after_bind(); });
        // stop() only reaches a server that has begun listening.
        for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    };
    // The post server is tried only when the description server has started.
    return start(m_servers->description, m_servers->descriptionThread, m_serverPort) &&
           start(m_servers->post, m_servers->postThread, m_postServerPort);
}

// Clearing the flags makes the next handshake wait for both posts again. When this runs on the
// main queue, a handler block still queued there has been abandoned by the time join() returns, so
// it cannot set a flag afterwards. The capabilities already received are kept.
void LegacyPowerShotHTTPServer::stopHTTP() {
    m_hasRespondedToCameraConnectedMobile = false;
    m_hasReceivedCapabilityInfo = false;
    m_hasReceivedCameraInfo = false;
    Servers::stop(m_servers->description, m_servers->descriptionThread);
    Servers::stop(m_servers->post, m_servers->postThread);
}

bool LegacyPowerShotHTTPServer::startSSDP() {
    const auto address = m_addressProvider ? m_addressProvider() : std::nullopt;
    if (!address) return false;
    // A bound QUdpSocket has to be closed before it can be bound again.
    if (m_ssdpSocket->state() != QAbstractSocket::UnconnectedState) m_ssdpSocket->close();
    // 1900 is the standard SSDP port and other programs on the same machine may be using it, hence
    // the shared binding. Binding to the chosen address also makes it the source address of the
    // datagrams.
    if (!m_ssdpSocket->bind(QHostAddress(*address), 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        std::cout << "Unable to bind SSDP socket: " << m_ssdpSocket->errorString().toStdString() << std::endl;
        return false;
    }
    m_ssdpTimer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    m_ssdpTimer->schedule(platform::seconds(2.0), platform::seconds(2.0));
    std::weak_ptr<LegacyPowerShotHTTPServer> weak = weak_from_this();
    // Holds a weak pointer, so the timer owned by this object does not keep it alive.
    m_ssdpTimer->setEventHandler([weak] {
        if (const auto self = weak.lock()) self->sendSSDPPackets();
    });
    m_ssdpTimer->resume();
    return true;
}

void LegacyPowerShotHTTPServer::stopSSDP() {
    // Remembered before the timer is dropped, so the goodbye is sent once per start and a second
    // call sends nothing.
    const bool wasRunning = m_ssdpTimer != nullptr;
    if (m_ssdpTimer) {
        m_ssdpTimer->cancel();
        m_ssdpTimer.reset();
    }
    // Has to happen before the socket is closed and while m_serverIpAddress is still set, because
    // ssdpMessages() returns an empty list without an address.
    if (wasRunning) sendDatagrams(ssdpMessages(false), 1);
    if (m_ssdpSocket->state() != QAbstractSocket::UnconnectedState) m_ssdpSocket->close();
}

void LegacyPowerShotHTTPServer::sendSSDPPackets() {
    // The announcement invites the camera to load the description, so nothing is sent while that
    // server is not started.
    if (!m_servers->running()) return;
    // UDP gives no sign of a lost datagram, so each message goes out twice: four messages make
    // eight datagrams per tick.
    sendDatagrams(ssdpMessages(true), 2);
}

void LegacyPowerShotHTTPServer::sendDatagrams(const QList<QByteArray>& messages, int times) {
    const QHostAddress destination(m_SSDPBroadcastAddress);
    for (const QByteArray& message : messages) {
        for (int i = 0; i < times; ++i) {
            // A failed write is logged and the remaining messages are still tried.
            if (m_ssdpSocket->writeDatagram(message, destination, m_SSDPPort) < 0) {
                std::cout << "Didn't send :-( " << m_ssdpSocket->errorString().toStdString() << std::endl;
            }
        }
    }
}

// Builds one NOTIFY for each identity of the device: root device, UUID, device type and service
// type. Alive and goodbye messages differ only in the NTS line, so the goodbye withdraws exactly
// what was announced.
QList<QByteArray> LegacyPowerShotHTTPServer::ssdpMessages(bool alive) const {
    QList<QByteArray> messages;
    if (!m_serverIpAddress) return messages;
    const QString uuid = QString::fromLatin1(deviceUUID);
    const QString rootUSN = QStringLiteral("uuid:") + uuid;
    // Pairs of NT and USN. The USN is the UUID, then "::" and the NT, except in the UUID's own
    // entry, where both are the same.
    const std::pair<QString, QString> types[] = {
        {QStringLiteral("upnp:rootdevice"), rootUSN + QStringLiteral("::upnp:rootdevice")},
        {rootUSN, rootUSN},
        {QStringLiteral("urn:schemas-upnp-org:device:Basic:1"), rootUSN + QStringLiteral("::urn:schemas-upnp-org:device:Basic:1")},
        {QStringLiteral("urn:schemas-canon-com:service:CameraConnectedMobileService:1"),
         rootUSN + QStringLiteral("::urn:schemas-canon-com:service:CameraConnectedMobileService:1")},
    };
    for (const auto& [nt, usn] : types) {
        const QStringList message = {
            QStringLiteral("NOTIFY * HTTP/1.1"),
            QStringLiteral("Host: 239.255.255.250:1900"),
            QStringLiteral("Cache-Control: max-age=1800"),
            QStringLiteral("Location: http://%1:%2/MobileDevDesc.xml").arg(*m_serverIpAddress).arg(m_serverPort),
            QStringLiteral("NT: ") + nt,
            alive ? QStringLiteral("NTS: ssdp:alive") : QStringLiteral("NTS: ssdp:byebye"),
            QStringLiteral("Server: Camera OS/1.0 UPnP/1.0 iOS 12.1/iPhone/1.0"),
            QStringLiteral("USN: ") + usn,
        };
        // The join puts no line end after the last header, so the first \r\n ends that line and
        // the second forms the blank line that closes the message.
        messages.append((message.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8());
    }
    return messages;
}

// Starts one connection attempt. If a service fails to start, the completion is called before this
// method returns; otherwise it is stored until completeHandshake() or timeoutTicked() calls it, or
// teardown() drops it.
void LegacyPowerShotHTTPServer::handleWantsToConnectToCameraWithClientName(const QString& clientName, double timeout,
                                                                           TWLErrorCompletion completionHandler) {
    if (!startHTTP()) {
        completionHandler(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                          QStringLiteral("Unable to start Legacy PowerShot services")));
        return;
    }
    if (!startSSDP()) {
        // Undoes startHTTP(), so a failed attempt leaves no listener running.
        stopHTTP();
        completionHandler(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                          QStringLiteral("Unable to start Legacy PowerShot discovery")));
        return;
    }
    // The servers are already up, but handlers read this name on the main queue. When this method
    // runs there too, no description can go out with the earlier name.
    m_connectionClientName = clientName;
    m_connectionTimeout = timeout;
    m_connectionCompletionHandler = std::move(completionHandler);
    m_connectionTimeoutTimer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    m_connectionTimeoutTimer->schedule(platform::seconds(timeout));
    std::weak_ptr<LegacyPowerShotHTTPServer> weak = weak_from_this();
    m_connectionTimeoutTimer->setEventHandler([weak] {
        if (const auto self = weak.lock()) self->timeoutTicked();
    });
    m_connectionTimeoutTimer->resume();
}

// Ends the waiting phase: the timeout and the announcements stop, while the HTTP servers stay up
// and can still answer the camera. Further status polls bring control here again, and by then
// there is nothing left to cancel or call.
void LegacyPowerShotHTTPServer::completeHandshake() {
    if (m_connectionTimeoutTimer) {
        m_connectionTimeoutTimer->cancel();
        m_connectionTimeoutTimer.reset();
    }
    stopSSDP();
    // The member is emptied before the call, so the completion runs once and may itself start a
    // new attempt or tear this one down.
    if (auto completion = std::exchange(m_connectionCompletionHandler, nullptr)) {
        completion(std::nullopt);
    }
}

void LegacyPowerShotHTTPServer::timeoutTicked() {
    // With both posts in, the attempt no longer fails by timeout; it completes at the camera's
    // next status poll.
    if (m_hasReceivedCapabilityInfo && m_hasReceivedCameraInfo) return;
    // Taken out before teardown(), which would discard it. Calling it last lets the caller begin a
    // new attempt from a fully reset state.
    auto completion = std::exchange(m_connectionCompletionHandler, nullptr);
    teardown();
    if (completion) {
        completion(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout,
                                                   QStringLiteral("Timeout waiting for Legacy PowerShot connection")));
    }
}

void LegacyPowerShotHTTPServer::handleCameraDisconnected() {
    teardown();
}

// Brings the object back to its state before a connection. It may be called repeatedly, and the
// order matters: the goodbye messages need the address, so SSDP stops before the address is
// cleared.
void LegacyPowerShotHTTPServer::teardown() {
    // A pending completion is dropped without being called. A caller who needs an answer must take
    // it out first, as timeoutTicked() does.
    m_connectionCompletionHandler = nullptr;
    if (m_connectionTimeoutTimer) {
        m_connectionTimeoutTimer->cancel();
        m_connectionTimeoutTimer.reset();
    }
    stopSSDP();
    stopHTTP();
    m_serverIpAddress.reset();
    // What the camera reported is cleared here and not in stopHTTP(), so it stays readable for as
    // long as the connection lasts.
    m_storageIsReadOnly = m_supportsRemoteCapture = m_supportsRemoteFileAccess = m_supportsGeotagging = false;
    m_remoteCaptureServiceRunning = m_fileAccessServiceRunning = false;
}

// Created at first use and so tied to the thread of the first caller. QNetworkAccessManager must
// be used from its own thread, so later requests have to come from there as well.
QNetworkAccessManager& LegacyPowerShotHTTPServer::session() {
    if (!m_session) m_session = std::make_unique<QNetworkAccessManager>();
    return *m_session;
}

namespace {

QNetworkRequest cameraRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // Qt aborts the request when no data moves for 3000 ms, which then reaches the finished
    // handlers as an error.
    request.setTransferTimeout(kRequestTimeoutMs);
    // The camera's answers reflect its present state, so the cache is neither read here nor
    // written below.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

}  // namespace

// Asks the camera for its own description, passing this device's UUID. The content of the reply is
// not read: that the request has finished, well or badly, is what gets recorded.
void LegacyPowerShotHTTPServer::fetchCameraDescription(const QString& cameraAddress) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(cameraAddress);
    // The camera is asked on the same port number that the local description server listens on.
    url.setPort(int(m_serverPort));
    url.setPath(QStringLiteral("/desc_iml/MobileConnectedCamera.xml"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), QString::fromLatin1(deviceUUID));
    url.setQuery(query);
    if (!url.isValid() || cameraAddress.isEmpty()) {
        // An unusable address also counts as answered, so later requests for the service
        // description do not try again.
        m_hasRespondedToCameraConnectedMobile = true;
        return;
    }
    QNetworkReply* reply = session().get(cameraRequest(url));
    std::weak_ptr<LegacyPowerShotHTTPServer> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
        // The reply is still emitting its signal here, so it must be deleted later and not at
        // once.
        reply->deleteLater();
        if (const auto self = weak.lock()) self->m_hasRespondedToCameraConnectedMobile = true;
    });
}

// Sends one request to the camera and reports through finish() exactly once on each path.
// completionQueue must not be null, whereas completionHandler may be empty.
void LegacyPowerShotHTTPServer::post(const QString& host, const QString& path, const QList<std::pair<QString, QString>>& query,
                                     const QByteArray& body, std::function<void(const std::optional<platform::Error>&)> onStatus200,
                                     TWLErrorCompletion completionHandler, const platform::DispatchQueuePtr& completionQueue) {
    // Queuing the completion keeps it asynchronous even when the host is refused below, so a
    // caller is not called back before post() has returned.
    const auto finish = [completionHandler, completionQueue](const std::optional<platform::Error>& error) {
        completionQueue->async([completionHandler, error] {
            if (completionHandler) completionHandler(error);
        });
    };
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(int(m_postServerPort));
    url.setPath(path);
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto& [name, value] : query) items.addQueryItem(name, value);
        url.setQuery(items);
    }
    if (host.isEmpty() || !url.isValid()) {
        finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
        return;
    }
    QNetworkRequest request = cameraRequest(url);
    request.setRawHeader("Content-Type", "text/xml ; charset=utf-8");
    QNetworkReply* reply = session().post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish, onStatus200] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer came, for example a refused or timed-out connection, and
        // the Qt error is passed on. Qt also reports an error for a 404, but there the status is
        // set, so it ends in the last branch as a protocol failure, as does a 204.
        if (status == 0 && reply->error() != QNetworkReply::NoError) {
            finish(platform::Error(QStringLiteral("QNetworkReply"), int(reply->error()), reply->errorString()));
        } else if (status == 200) {
            // Runs before the completion is queued, so the completion already sees the updated
            // service flags.
            if (onStatus200) onStatus200(std::nullopt);
            finish(std::nullopt);
        } else {
            finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
        }
    });
}

// Tells the camera to run or stop one service. The local running flags follow the camera's
// agreement: they change on status 200 and keep their values on any failure.
void LegacyPowerShotHTTPServer::setService(Usecase usecase, bool enabled, const QString& host,
                                           TWLErrorCompletion completionHandler,
                                           const platform::DispatchQueuePtr& completionQueue) {
    // Indexed by the value of Usecase, so the enumerators must stay numbered 0, 1 and 2 in this
    // order, and a new one needs a name here.
    static const char* const names[] = {"RemoteCapture", "ObjectPull", "Disconnect"};
    std::weak_ptr<LegacyPowerShotHTTPServer> weak = weak_from_this();
    post(host, QStringLiteral("/MobileConnectedCamera/UsecaseStatus"),
         {{QStringLiteral("Name"), QString::fromLatin1(names[int(usecase)])},
          {QStringLiteral("MajorVersion"), QStringLiteral("1")},
          {QStringLiteral("MinorVersion"), QStringLiteral("0")}},
         statusDocument(enabled),
         [weak, usecase, enabled](const std::optional<platform::Error>&) {
             const auto self = weak.lock();
             if (!self) return;
             switch (usecase) {
             case Usecase::RemoteCapture: self->m_remoteCaptureServiceRunning = enabled; break;
             case Usecase::ObjectPull: self->m_fileAccessServiceRunning = enabled; break;
             // Clears both flags whatever enabled is, because disconnecting ends both services.
             case Usecase::Disconnect:
                 self->m_remoteCaptureServiceRunning = false;
                 self->m_fileAccessServiceRunning = false;
                 break;
             }
         },
         std::move(completionHandler), completionQueue);
}

void LegacyPowerShotHTTPServer::setRemoteCaptureServiceEnabled(bool enabled, const QString& host,
                                                               TWLErrorCompletion completionHandler,
                                                               const platform::DispatchQueuePtr& completionQueue) {
    setService(Usecase::RemoteCapture, enabled, host, std::move(completionHandler), completionQueue);
}

// The camera knows this service as "ObjectPull"; success shows in m_fileAccessServiceRunning.
void LegacyPowerShotHTTPServer::setFileSystemServiceEnabled(bool enabled, const QString& host,
                                                            TWLErrorCompletion completionHandler,
                                                            const platform::DispatchQueuePtr& completionQueue) {
    setService(Usecase::ObjectPull, enabled, host, std::move(completionHandler), completionQueue);
}

void LegacyPowerShotHTTPServer::setDisconnectServiceEnabled(bool enabled, const QString& host,
                                                            TWLErrorCompletion completionHandler,
                                                            const platform::DispatchQueuePtr& completionQueue) {
    setService(Usecase::Disconnect, enabled, host, std::move(completionHandler), completionQueue);
}

// Sends no query and passes no status-200 step, so the running flags stay as they were until
// teardown() clears them.
void LegacyPowerShotHTTPServer::powerOffCameraAtHost(const QString& host, TWLErrorCompletion completionHandler,
                                                     const platform::DispatchQueuePtr& completionQueue) {
    post(host, QStringLiteral("/MobileConnectedCamera/DisconnectStatus"), {}, powerOffDocument(), nullptr,
         std::move(completionHandler), completionQueue);
}

QByteArray LegacyPowerShotHTTPServer::deviceDescription() const {
    // Fixed text with {%...%} markers, filled in below on each request so that the current
    // address, port and client name are used.
    QString text = QString::fromUtf8(lines({
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"),
        QStringLiteral("<specVersion>"),
        QStringLiteral("<major>1</major>"),
        QStringLiteral("<minor>0</minor>"),
        QStringLiteral("</specVersion>"),
        QStringLiteral("<URLBase>http://{%ip%}:{%port%}/</URLBase>"),
        QStringLiteral("<device>"),
        QStringLiteral("<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"),
        QStringLiteral("<friendlyName>{%name%}</friendlyName>"),
        QStringLiteral("<manufacturer>CANON INC.</manufacturer>"),
        QStringLiteral("<manufacturerURL>%1</manufacturerURL>").arg(QLatin1String(kManufacturerURL)),
        QStringLiteral("<modelDescription>Canon Mobile Simulator</modelDescription>"),
        QStringLiteral("<modelName>{%model%}/{%os%}</modelName>"),
        QStringLiteral("<UDN>uuid:%1</UDN>").arg(QLatin1String(deviceUUID)),
        QStringLiteral("<serviceList>"),
        QStringLiteral("<service>"),
        QStringLiteral("<serviceType>urn:schemas-canon-com:service:CameraConnectedMobileService:1</serviceType>"),
        QStringLiteral("<serviceId>urn:schemas-canon-com:serviceId:CameraConnectedMobile</serviceId>"),
        QStringLiteral("<SCPDURL>desc/CameraConnectedMobile.xml</SCPDURL>"),
        QStringLiteral("<controlURL>CameraConnectedMobile/</controlURL>"),
        QStringLiteral("<eventSubURL> </eventSubURL>"),
        QStringLiteral("<ns:X_SCPDURL xmlns:ns=\"urn:schemas-canon-com:schema-imink\">desc_iml/CameraConnectedMobile.xml</ns:X_SCPDURL>"),
        QStringLiteral("<ns:X_ExtActionVer xmlns:ns=\"urn:schemas-canon-com:schema-imink\">1.1</ns:X_ExtActionVer>"),
        QStringLiteral("<ns:X_VendorExtVer xmlns:ns=\"urn:schemas-canon-com:schema-imink\">1-1502.0.0.0</ns:X_VendorExtVer>"),
        QStringLiteral("</service>"),
        QStringLiteral("</serviceList>"),
        QStringLiteral("<presentationURL>/</presentationURL>"),
        QStringLiteral("</device>"),
        QStringLiteral("</root>"),
    }));
    text.replace(QStringLiteral("{%port%}"), QString::number(m_serverPort));
    // An unset address becomes empty text. The handler avoids that case by checking the address
    // first.
    text.replace(QStringLiteral("{%ip%}"), m_serverIpAddress.value_or(QString()));
    text.replace(QStringLiteral("{%name%}"), m_connectionClientName);
    text.replace(QStringLiteral("{%model%}"), QStringLiteral("iPhone"));
    text.replace(QStringLiteral("{%os%}"), QStringLiteral("iOS 12.1"));
    return text.toUtf8();
}

QByteArray LegacyPowerShotHTTPServer::serviceDescription() {
    QStringList list = {
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"),
        QStringLiteral(" <specVersion>"),
        QStringLiteral("  <major>1</major>"),
        QStringLiteral("  <minor>0</minor>"),
        QStringLiteral(" </specVersion>"),
        QStringLiteral(" <actionList xmlns:ns=\"urn:schemas-canon-com:schema-imink\">"),
    };
    const std::pair<const char*, const char*> actions[] = {{"GetObjRecvCapability", "Get"}, {"SetUsecaseStatus", "Set"},
                                                           {"SetSendObjInfo", "Set"},       {"SetObjData", "Set"},
                                                           {"SetMovieExtProperty", "Set"}};
    for (const auto& [name, kind] : actions) {
        // Cuts off the three-letter verb: "SetObjData" gives "ObjData" and "GetObjRecvCapability"
        // gives "ObjRecvCapability". A new action must begin with a verb of that length.
        const QString resource = QString::fromLatin1(name).mid(3);
        list << QStringLiteral("  <action>") << QStringLiteral("   <name>%1</name>").arg(QLatin1String(name))
             << QStringLiteral("   <ns:X_actKind>%1</X_actKind>").arg(QLatin1String(kind))
             << QStringLiteral("   <ns:X_resourceName>%1</X_resourceName>").arg(resource) << QStringLiteral("  </action>");
    }
    list << QStringLiteral(" </actionList>") << QStringLiteral("</scpd>");
    return lines(list);
}

// Answers the camera's status poll. The argument has the opposite sense of the one in
// statusDocument(): true gives "Stop" here and "Run" there.
QByteArray LegacyPowerShotHTTPServer::resultDocument(bool stop) {
    return lines({QStringLiteral("<?xml version=\"1.0\"?>"),
                  QStringLiteral("<ResultSet xmlns=\"urn:schemas-canon-com:service:CameraConnectedMobileService:1\">"),
                  QStringLiteral("  <Status>%1</Status>").arg(stop ? QStringLiteral("Stop") : QStringLiteral("Run")),
                  QStringLiteral("  <MajorVersion>1</MajorVersion>"), QStringLiteral("  <MinorVersion>0</MinorVersion>"),
                  QStringLiteral("</ResultSet>")});
}

// The body that setService() posts, so enabling a service sends "Run" and disabling it sends
// "Stop".
QByteArray LegacyPowerShotHTTPServer::statusDocument(bool run) {
    return lines({QStringLiteral("<?xml version=\"1.0\"?>"),
                  QStringLiteral("<ParamSet xmlns=\"urn:schemas-canon-com:service:MobileConnectedCameraService:1\">"),
                  QStringLiteral("  <Status>%1</Status>").arg(run ? QStringLiteral("Run") : QStringLiteral("Stop")),
                  QStringLiteral("</ParamSet>")});
}

QByteArray LegacyPowerShotHTTPServer::powerOffDocument() {
    return lines({QStringLiteral("<?xml version=\"1.0\"?>"),
                  QStringLiteral("<ParamSet xmlns=\"urn:schemas-canon-com:service:MobileConnectedCameraService:1\">"),
                  QStringLiteral("  <PowerOff>TRUE</PowerOff>"), QStringLiteral("</ParamSet>")});
}

}  // namespace TarnwellCore
