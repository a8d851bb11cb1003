/*
 * Imitates a camera on the network with up to four background activities: an HTTP server, a
 * live-view sender, a subscription server and a search responder. A command request picks its
 * script under `mutex_`, waits out any delay, carries out side effects such as a new picture or a
 * started stream, and only then is answered. Tests set scripts and read the recorded requests
 * through the same mutex, while the live view has a lock of its own. stop() ends the threads and
 * wakes waiting handlers before it stops the HTTP server.
 */
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include "testsupport/ServerReady.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"
#include "testsupport/panasonic/PanasonicLiveViewPackets.h"

#include <QFile>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace panasonicsim {

QByteArray resultAnswer(const QString& word) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<camrply><result>" + word.toUtf8() + "</result></camrply>\n";
}

// An unreadable file gives an empty array, which looks the same as an empty fixture.
QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(PANASONIC_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Only the ConnectionManager's event URL can move to `eventBase`, since the subscription server
// listens on another port than the HTTP server; the ContentDirectory's URLs stay on `base`.
QByteArray deviceDescription(const QString& base, bool withConnectionManager, const QString& eventBase) {
    QByteArray services =
        "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
        "<SCPDURL>" + base.toUtf8() + "/Server0/CDS_SCPD</SCPDURL>"
        "<controlURL>" + base.toUtf8() + "/Server0/CDS_control</controlURL>"
        "<eventSubURL>" + base.toUtf8() + "/Server0/CDS_event</eventSubURL></service>";
    if (withConnectionManager)
        services += "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
                    "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>"
                    "<SCPDURL>" + base.toUtf8() + "/Server0/CMS_SCPD</SCPDURL>"
                    "<controlURL>" + base.toUtf8() + "/Server0/CMS_control</controlURL>"
                    "<eventSubURL>" + (eventBase.isEmpty() ? base : eventBase).toUtf8() +
                    "/Server0/CMS_event</eventSubURL></service>";
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
           "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<friendlyName>DC-TZ91</friendlyName><manufacturer>Panasonic</manufacturer>"
           "<modelName>DC-TZ91</modelName><modelNumber>DC2702</modelNumber>"
           "<UDN>uuid:4D454930-0100-1000-8001-A0F459D3C2B4</UDN>"
           "<X_FirmVersion>D2.91</X_FirmVersion><serviceList>" + services + "</serviceList></device></root>";
}

PanasonicHTTPCameraSimulator::PanasonicHTTPCameraSimulator(std::string address, int port)
    : address_(std::move(address)), port_(port), server_(std::make_unique<httplib::Server>()),
      defaultAnswer_(resultAnswer(QStringLiteral("ok"))) {
    // A kept-alive connection occupies a worker while it idles, so it is dropped after one second.
    server_->set_keep_alive_timeout(1);
    // A delayed or silent script blocks its worker for the whole wait. With 32 workers, other
    // requests still get through while some hang, and mostConcurrent() can see real overlap.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->Get("/cam.cgi", [this](const httplib::Request& req, httplib::Response& res) {
        // The raw text after the first '?' is the script key, neither decoded nor reordered:
        // "/cam.cgi?mode=stopstream" gives "mode=stopstream". The same parameters in another order
        // are another key.
        const auto separator = req.target.find('?');
        const std::string query = separator == std::string::npos ? std::string() : req.target.substr(separator + 1);
        Script script;
        {
            std::unique_lock lock(mutex_);
            // Recorded before any waiting, so a silent or delayed request shows up in requests()
            // while it still hangs.
            requests_.push_back({req.target, query});
            mostConcurrent_ = std::max(mostConcurrent_, ++running_);
            // An exact query wins over the pairing script, and that over the default answer. The
            // stored lists are never empty, so front() is valid. An answer is used up only while
            // another follows it: with A and B scripted, the requests get A, B, B and so on.
            if (auto it = scripts_.find(query); it != scripts_.end()) {
                script = it->second.front();
                if (it->second.size() > 1) it->second.erase(it->second.begin());
            } else if (pairingScript_ && query.rfind("mode=accctrl&type=req_acc&", 0) == 0) {
                script = *pairingScript_;
            } else script.body = defaultAnswer_;
            // Waiting releases `mutex_`, so other requests can enter and raise `running_`
            // meanwhile; that overlap is what `mostConcurrent_` measures. Both waits end early
            // once stop() sets `stopping_`.
            if (script.silent) changed_.wait(lock, [this] { return stopping_; });
            else if (script.delayMs > 0)
                changed_.wait_for(lock, std::chrono::milliseconds(script.delayMs), [this] { return stopping_; });
            --running_;
        }
        // Runs after `mutex_` is released, because writeShot() locks it again. The picture is on
        // the card before the client reads the answer, so a listing requested afterwards can
        // already contain it.
        if (query == "mode=camcmd&value=capture") writeShot();
        static const std::string startStream = "mode=startstream&value=";
        // Only an accepted start begins the stream: a status of 300 or more, or a body containing
        // "err_", leaves the sender as it was. For "mode=startstream&value=49152" the datagrams go
        // to port 49152 of the asking host; text that is no number gives 0, which startLiveView()
        // rejects.
        if (query.rfind(startStream, 0) == 0 && script.status < 300 && !script.body.contains("err_"))
            startLiveView(req.remote_addr, std::atoi(query.substr(startStream.size()).c_str()));
        else if (query == "mode=stopstream")
            stopLiveView();
        res.status = script.status;
        res.set_header("X-Panasonic-Test", "yes");
        res.set_content(script.body.toStdString(), "text/xml");
    });
    server_->Post("/Server0/CDS_control", [this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<PanasonicContentDirectory> directory;
        {
            std::lock_guard lock(mutex_);
            // The copied pointer keeps the card alive through the answer, even if a test sets
            // another one meanwhile, and the call itself runs without `mutex_`.
            directory = contentDirectory_;
        }
        if (!directory) {
            res.status = 404;
            return;
        }
        std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
        const auto answer = directory->answer(req.get_header_value("SOAPACTION"), headers, req.body);
        res.status = answer.status;
        if (!answer.body.empty()) res.set_content(answer.body, "text/xml; charset=\"utf-8\"");
    });
    server_->Get("/dd.xml", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(description_.toStdString(), "text/xml");
    });
}

PanasonicHTTPCameraSimulator::~PanasonicHTTPCameraSimulator() { stop(); }

// Binding happens before the thread starts, so a port already in use is reported here as false,
// and a port chosen by the system is in `port_` before anyone asks for it. Returns only after
// waiting for the server to run.
bool PanasonicHTTPCameraSimulator::start() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    if (port_ == 0) {
        port_ = server_->bind_to_any_port(address_);
        if (port_ <= 0) return false;
    } else if (!server_->bind_to_port(address_, port_)) {
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return testsupport::waitUntilServerRuns(*server_);
}

// Must come before the "startstream" request, since startLiveView() does nothing without a
// datagram. A running sender picks up a new datagram or interval on its next round.
void PanasonicHTTPCameraSimulator::enableLiveViewSender(QByteArray datagram, int intervalMs) {
    std::lock_guard lock(liveMutex_);
    liveDatagram_ = std::move(datagram);
    liveIntervalMs_ = intervalMs;
}

int PanasonicHTTPCameraSimulator::liveViewDatagramsSent() const {
    std::lock_guard lock(liveMutex_);
    return liveSent_;
}

void PanasonicHTTPCameraSimulator::startLiveView(const std::string& host, int port) {
    // A second start replaces the running stream. This comes before the lock because
    // stopLiveView() takes `liveMutex_` itself.
    stopLiveView();
    std::lock_guard lock(liveMutex_);
    if (!liveDatagram_ || port <= 0 || port > 65535 || liveThread_.joinable()) return;
    liveStop_ = false;
    liveThread_ = std::thread([this, host, port] {
        LiveViewSender sender(QString::fromStdString(address_));
        // The new thread waits here until startLiveView() has let go of `liveMutex_`.
        std::unique_lock lock(liveMutex_);
        while (!liveStop_ && sender.isOpen()) {
            // Copied under the lock and sent without it, so that a slow send holds up neither
            // stopLiveView() nor a change of the datagram.
            const QByteArray datagram = *liveDatagram_;
            lock.unlock();
            sender.send(datagram, uint16_t(port), QString::fromStdString(host));
            lock.lock();
            // Counts send calls without looking at their outcome, and keeps adding up across
            // streams.
            ++liveSent_;
            // Waiting on the condition instead of sleeping lets stopLiveView() end the pause at
            // once.
            liveChanged_.wait_for(lock, std::chrono::milliseconds(liveIntervalMs_), [this] { return liveStop_; });
        }
    });
}

void PanasonicHTTPCameraSimulator::stopLiveView() {
    std::thread running;
    {
        std::lock_guard lock(liveMutex_);
        liveStop_ = true;
        liveChanged_.notify_all();
        // The thread is moved out under the lock but joined after it is released: the sender needs
        // `liveMutex_` to notice `liveStop_`, so joining with the lock held would deadlock.
        running = std::move(liveThread_);
    }
    if (running.joinable()) running.join();
}

void PanasonicHTTPCameraSimulator::stop() {
    stopLiveView();
    // One flag ends both the subscription and the search thread, each of which polls for 20 ms at
    // a time. Their sockets are closed only after the join, so neither thread polls a descriptor
    // that is already closed.
    ssdpStop_ = true;
    if (eventThread_.joinable()) eventThread_.join();
    if (eventSocket_ >= 0) ::close(eventSocket_);
    eventSocket_ = -1;
    if (ssdpThread_.joinable()) ssdpThread_.join();
    if (ssdpSocket_ >= 0) ::close(ssdpSocket_);
    ssdpSocket_ = -1;
    {
        std::lock_guard lock(mutex_);
        // Has to come before the server is stopped: handlers held by a silent script wait for this
        // flag, and the listening thread could not be joined while they hang.
        stopping_ = true;
        changed_.notify_all();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// With a constructor port of 0 the real port is known only after start(); before that the text
// ends in ":0".
QString PanasonicHTTPCameraSimulator::hostWithPort() const {
    return QString::fromStdString(address_) + QLatin1Char(':') + QString::number(port_);
}

void PanasonicHTTPCameraSimulator::script(const std::string& query, Script script) {
    std::lock_guard lock(mutex_);
    // Replaces the whole list for the query, including what is left of an earlier sequence.
    scripts_[query] = {std::move(script)};
}

void PanasonicHTTPCameraSimulator::scriptPairing(Script script) {
    std::lock_guard lock(mutex_);
    pairingScript_ = std::move(script);
}

void PanasonicHTTPCameraSimulator::setDefaultAnswer(QByteArray body) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = std::move(body);
}

void PanasonicHTTPCameraSimulator::scriptSequence(const std::string& query, std::vector<Script> scripts) {
    std::lock_guard lock(mutex_);
    // An empty sequence is ignored and leaves the earlier script in place, because the request
    // handler takes front() without checking.
    if (!scripts.empty()) scripts_[query] = std::move(scripts);
}

void PanasonicHTTPCameraSimulator::setContentDirectory(std::shared_ptr<PanasonicContentDirectory> directory) {
    std::lock_guard lock(mutex_);
    contentDirectory_ = std::move(directory);
}

void PanasonicHTTPCameraSimulator::writeShotsOnCapture(QByteArray jpeg) {
    std::lock_guard lock(mutex_);
    shotJpeg_ = std::move(jpeg);
}

// Does nothing unless both a picture and a card are set, and then uses up no number either. The
// values are copied under `mutex_` and the card is called after its release, so this lock is never
// held while the card does its work.
void PanasonicHTTPCameraSimulator::writeShot() {
    std::shared_ptr<PanasonicContentDirectory> directory;
    QByteArray jpeg;
    int number = 0;
    {
        std::lock_guard lock(mutex_);
        if (!shotJpeg_ || !contentDirectory_) return;
        directory = contentDirectory_;
        jpeg = *shotJpeg_;
        // The first capture gets 1000, which makes the item id "1000", the title "P1000" and the
        // file "DO1000.JPG"; the next one gets 1001.
        number = 1000 + shots_++;
    }
    const QString id = QString::number(number);
    const QString name = QStringLiteral("DO%1.JPG").arg(number);
    // The file goes in before the listing entry, so a client that browses in between never finds
    // an item whose file has not been added yet.
    directory->addFile("/" + name.toStdString(), {jpeg, {{"X-FILE_SIZE", std::to_string(jpeg.size())}}});
    directory->addItem(didlItem(id, QStringLiteral("P") + id, directory->fileBase(), {{QStringLiteral("CAM_ORG"), name}}));
}

std::optional<std::string> PanasonicHTTPCameraSimulator::Subscription::header(const std::string& name) const {
    // Names are compared without regard to case, so "SID" also finds "Sid". The first match wins,
    // and nullopt tells a missing header from an empty one.
    for (const auto& [key, value] : headers)
        if (QByteArray::fromStdString(key).compare(QByteArray::fromStdString(name), Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

int PanasonicHTTPCameraSimulator::startEventServer() {
    eventSocket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (eventSocket_ < 0) return 0;
    int one = 1;
    ::setsockopt(eventSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // `sin_port` stays 0, so the system chooses a free port; getsockname() then reads it back for
    // eventBase().
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(eventSocket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(eventSocket_, 8) != 0 ||
        ::getsockname(eventSocket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(eventSocket_);
        eventSocket_ = -1;
        return 0;
    }
    eventPort_ = ntohs(local.sin_port);
    // Cleared before the thread starts, or its loop would end at once after an earlier stop().
    ssdpStop_ = false;
    eventThread_ = std::thread([this] { answerSubscriptions(); });
    return eventPort_;
}

// Meaningful only after startEventServer() has succeeded, because the port is 0 until then.
QString PanasonicHTTPCameraSimulator::eventBase() const {
    return QStringLiteral("http://") + QString::fromStdString(address_) + QLatin1Char(':') + QString::number(eventPort_);
}

void PanasonicHTTPCameraSimulator::scriptSubscriptions(std::vector<SubscriptionAnswer> answers) {
    std::lock_guard lock(mutex_);
    subscriptionAnswers_ = std::move(answers);
}

std::vector<PanasonicHTTPCameraSimulator::Subscription> PanasonicHTTPCameraSimulator::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

// One request per connection: the head (at most 16 KiB, within 5 s), then the
// scripted answer, then close.
void PanasonicHTTPCameraSimulator::answerSubscriptions() {
    while (!ssdpStop_) {
        pollfd p{eventSocket_, POLLIN, 0};
        // The short timeout makes the loop look at `ssdpStop_` about every 20 ms instead of
        // blocking in accept(). Connections are served one after another on this thread.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int client = ::accept(eventSocket_, nullptr, nullptr);
        if (client < 0) continue;
        QByteArray head;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A head may arrive in several pieces, so reading goes on until the blank line, the size
        // limit, the deadline, a stop, or a closed connection. A body is not waited for.
        while (!head.contains("\r\n\r\n") && head.size() < 16384 && std::chrono::steady_clock::now() < deadline && !ssdpStop_) {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 20) <= 0) continue;
            char buffer[2048];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, int(n));
        }
        Subscription request;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. "SUBSCRIBE
        // /Server0/CMS_event HTTP/1.1" gives the method "SUBSCRIBE" and the target
        // "/Server0/CMS_event"; a missing word becomes an empty string.
        const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        if (!lines.isEmpty()) {
            const QList<QByteArray> words = lines.first().trimmed().split(' ');
            request.method = words.value(0).toStdString();
            request.target = words.value(1).toStdString();
        }
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.emplace_back(lines[i].left(colon).trimmed().toStdString(), lines[i].mid(colon + 1).trimmed().toStdString());
        }
        SubscriptionAnswer answer;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer can count on the
            // request being in subscriptions(). With no answers scripted, the defaults of
            // SubscriptionAnswer apply.
            subscriptions_.push_back(request);
            if (!subscriptionAnswers_.empty()) {
                answer = subscriptionAnswers_.front();
                if (subscriptionAnswers_.size() > 1) subscriptionAnswers_.erase(subscriptionAnswers_.begin());
            }
        }
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status < 300 ? " OK" : " Failed") + "\r\n";
        // An empty `sid` or `timeout` leaves its header out, which lets a test script an accepted
        // subscription that lacks one of them. Failures carry neither.
        if (answer.status < 300) {
            if (!answer.sid.empty()) reply += "SID: " + answer.sid + "\r\n";
            if (!answer.timeout.empty()) reply += "TIMEOUT: " + answer.timeout + "\r\n";
        }
        reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }
}

void PanasonicHTTPCameraSimulator::setDescription(QByteArray description) {
    std::lock_guard lock(mutex_);
    description_ = std::move(description);
}

// Returns a copy, so the caller can walk through it while handlers go on recording.
std::vector<PanasonicHTTPCameraSimulator::Request> PanasonicHTTPCameraSimulator::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int PanasonicHTTPCameraSimulator::mostConcurrent() const {
    std::lock_guard lock(mutex_);
    return mostConcurrent_;
}

bool PanasonicHTTPCameraSimulator::startSSDPResponder(const QString& location, const QString& usn) {
    // Built completely before the thread starts, so answerSearches() can read it without a lock.
    ssdpAnswer_ = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location.toUtf8() +
                  "\r\nSERVER: Panasonic-UPnP-MW/1.0 UPnP/1.0\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\nUSN: " +
                  usn.toUtf8() + "\r\n\r\n";
    ssdpSocket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (ssdpSocket_ < 0) return false;
    int one = 1;
    ::setsockopt(ssdpSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to every local address on the SSDP port 1900, while the group is joined only on the
    // interface that owns `address_`. SO_REUSEADDR is set first because other SSDP sockets may
    // share the port.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    ip_mreq membership{};
    ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    ::inet_pton(AF_INET, address_.c_str(), &membership.imr_interface);
    if (::bind(ssdpSocket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(ssdpSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        ::close(ssdpSocket_);
        ssdpSocket_ = -1;
        return false;
    }
    ssdpStop_ = false;
    ssdpThread_ = std::thread([this] { answerSearches(); });
    return true;
}

void PanasonicHTTPCameraSimulator::answerSearches() {
    while (!ssdpStop_) {
        pollfd p{ssdpSocket_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(ssdpSocket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        const QByteArray datagram(buffer, int(n));
        // Only searches that name this device type are answered; one for "ssdp:all" gets nothing.
        // The reply goes straight to the sender's address and port, not to the multicast group.
        if (!datagram.startsWith("M-SEARCH") || !datagram.contains("urn:schemas-upnp-org:device:MediaServer:1")) continue;
        ::sendto(ssdpSocket_, ssdpAnswer_.constData(), size_t(ssdpAnswer_.size()), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLength);
    }
}

}  // namespace panasonicsim
