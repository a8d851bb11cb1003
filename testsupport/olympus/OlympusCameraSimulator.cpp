/*
 * Plays an Olympus camera over HTTP. Requests reach answer() on the server's worker threads; it
 * logs them, takes a queued script, a standing script or an answer built from the profile, waits
 * where the script says so, then applies the request's effect to the state. A live-view start also
 * runs a thread that sends RTP packets to the client's port. mutex_ guards the state and changed_
 * wakes the waits; liveViewMutex_ keeps starts and stops of the sender apart and is taken before
 * mutex_.
 */
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include "testsupport/ServerReady.h"
#include "testsupport/olympus/OlympusRTPSender.h"

#include <httplib.h>

#include <QUrl>

namespace olympussim {

namespace {
QByteArray parameters(const QStringList& values, const char* tag = "param1") {
    QByteArray xml;
    for (const auto& value : values) xml += "<" + QByteArray(tag) + " name=\"" + value.toUtf8() + "\"/>";
    return xml;
}
QByteArray cgi(const char* name, const QByteArray& commands, const char* method = "get") {
    return "<cgi name=\"" + QByteArray(name) + "\"><http_method type=\"" + method + "\">" + commands + "</http_method></cgi>";
}
}  // namespace

// The modes are put together first because they nest inside switch_cammode. Optional commands
// appear where the profile has them, which lets a test present a camera that lacks them.
QByteArray commandList(const Profile& profile) {
    QByteArray modes;
    for (const auto& mode : profile.modes) {
        modes += "<param1 name=\"" + mode.toUtf8() + "\">";
        // Live-view sizes hang under the rec mode alone; a profile without that mode announces
        // none.
        if (mode == QLatin1String("rec"))
            modes += "<cmd2 name=\"lvqty\">" + parameters(profile.liveViewSizes, "param2") + "</cmd2>";
        modes += "</param1>";
    }
    QByteArray xml = "<?xml version=\"1.0\"?>\n<oishare><version>\n " + profile.version.toUtf8() + "\n</version>"
                     "<support func=\"web\"/><support func=\"remote\"/><support func=\"gps\"/><support/>";
    xml += cgi("get_connectmode", {});
    xml += cgi("switch_cammode", "<cmd1 name=\"mode\">" + modes + "</cmd1>");
    xml += cgi("get_commandlist", {});
    xml += cgi("get_caminfo", {});
    xml += cgi("get_imglist", "<cmd1 name=\"DIR\"/>");
    xml += cgi("get_thumbnail", "<cmd1 name=\"DIR\"/>");
    xml += cgi("get_resizeimg", "<cmd1 name=\"DIR\"><param1><cmd2 name=\"size\">" +
                                    parameters(profile.previewSizes, "param2") + "</cmd2></param1></cmd1>");
    xml += cgi("exec_takemisc", "<cmd1 name=\"com\"><param1 name=\"startliveview\"><cmd2 name=\"port\"/></param1>"
                                "<param1 name=\"stopliveview\"/><param1 name=\"getrecview\"/></cmd1>");
    xml += cgi("exec_takemotion", "<cmd1 name=\"com\"><param1 name=\"starttake\"/><param1 name=\"stoptake\"/></cmd1>");
    xml += cgi("get_camprop", "<cmd1 name=\"com\"><param1 name=\"desc\"/></cmd1>");
    xml += cgi("set_camprop", "<cmd1 name=\"com\"><param1 name=\"set\"/></cmd1>", "post");
    xml += cgi("set_utctimediff", "<cmd1 name=\"utctime\"/>");
    if (profile.playTargetSlot) {
        xml += cgi("get_playtargetslot", {});
        xml += cgi("set_playtargetslot", "<cmd1 name=\"targetslot\"/>");
    }
    if (profile.powerOff) xml += cgi("exec_pwoff", {});
    if (profile.erase) xml += cgi("exec_erase", "<cmd1 name=\"DIR\"/>", "post");
    return xml + "</oishare>\n";
}

// A missing serial or second slot leaves its elements out altogether instead of sending them
// empty.
QByteArray cameraInfo(const Profile& profile) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<caminfo><model>" + profile.model.toUtf8() + "</model>";
    if (!profile.serial.isEmpty())
        xml += "<SerialNumberList><Serial1>" + profile.serial.toUtf8() + "</Serial1></SerialNumberList>";
    if (profile.doubleSlot) xml += "<DoubleslotSupport>available</DoubleslotSupport><extmediaslot>1/2</extmediaslot>";
    return xml + "</caminfo>\n";
}

// Each row is name, attribute, current value and the values on offer. The lists are split at
// blanks, so a value must not contain one; stateAnswer joins them with blanks again.
QList<Profile::Property> Profile::defaultProperties() {
    const auto list = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    return {
        {"takemode", "set", "P", list("iAuto P A S M ART")},
        {"isospeedvalue", "set", "Auto", list("Auto Low 200 250 320 400 500 640 800 1000 1250 1600 2000 2500 3200 4000 "
                                              "5000 6400 8000 10000 12800 16000 20000 25600")},
        {"shutspeedvalue", "set", "250", list("60\" 30\" 15\" 8\" 4\" 2\" 1\" 2 4 8 15 30 60 125 250 500 1000 2000 4000 8000 "
                                              "livecomp livebulb")},
        {"focalvalue", "set", "5.6", list("1.0 1.4 2.0 2.8 4.0 5.6 8.0 11 16 22 32 45 64 91")},
        {"expcomp", "set", "0.0", list("-5.0 -4.7 -4.3 -4.0 -3.7 -3.3 -3.0 -2.7 -2.3 -2.0 -1.7 -1.3 -1.0 -0.7 -0.3 0.0 "
                                       "+0.3 +0.7 +1.0 +1.3 +1.7 +2.0 +2.3 +2.7 +3.0 +3.3 +3.7 +4.0 +4.3 +4.7 +5.0")},
        {"wbvalue", "set", "0", list("0 18 16 17 20 35 64 23 512 256 257 258 259")},
        {"drivemode", "set", "normal", list("normal continuous-H continuous-L selftimer")},
        {"touchactiveframe", "get", "0100-0050_0800x0600", {}},
        {"ValidMediaSlot", "get", "Slot1", list("Slot1 Slot2")},
    };
}

namespace {
// Takes the first pair with exactly this key and decodes what follows its first equals sign:
// DIR=%2FDCIM%2F100OLYMP gives /DCIM/100OLYMP. A missing key gives an empty string, the same as an
// empty value.
QString queryValue(const std::string& query, const char* key) {
    for (const auto& pair : QString::fromStdString(query).split(QLatin1Char('&')))
        if (pair.section(QLatin1Char('='), 0, 0) == QLatin1String(key))
            return QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8());
    return QString();
}
}  // namespace

// Reads the state without changing it; the caller holds mutex_. Status turns to 404 for a file
// that is not on the card, and is otherwise left as it came, also for an endpoint unknown here,
// whose body is empty.
QByteArray OlympusCameraSimulator::stateAnswer(const std::string& endpoint, const std::string& query, int& status) const {
    const auto file = [&](const QString& path) -> const Profile::File* {
        for (const auto& f : profile_.card)
            if (f.path == path) return &f;
        return nullptr;
    };
    if (endpoint == "get_imglist.cgi") {
        const QString dir = queryValue(query, "DIR");
        QByteArray listing = "VER_100\r\n";
        for (const auto& f : profile_.card) {
            // The parent must equal DIR exactly, so /DCIM/100OLYMP/P1.JPG is listed under
            // /DCIM/100OLYMP but not under /DCIM.
            const QString parent = f.path.section(QLatin1Char('/'), 0, -2);
            if (parent != dir) continue;
            listing += (parent + QLatin1Char(',') + f.path.section(QLatin1Char('/'), -1) + QLatin1Char(',') +
                        QString::number(f.bytes.size()) + QLatin1Char(',') + QString::number(f.attributes) + ",23599,27530\r\n")
                           .toUtf8();
        }
        return listing;
    }
    // Both find the file by its path in DIR and send its stored bytes unscaled. The header's
    // length is given as 16 because it contains a zero byte, where a plain C string would end.
    if (endpoint == "get_thumbnail.cgi" || endpoint == "get_resizeimg.cgi") {
        const auto* f = file(queryValue(query, "DIR"));
        if (!f) status = 404;
        // The camera puts a header of its own before a resized image.
        return f ? (endpoint == "get_resizeimg.cgi" ? QByteArray("OLYMPUS-RESIZE\0\1", 16) + f->bytes : f->bytes) : QByteArray();
    }
    // answer() has cut the leading slash from the endpoint, while card paths are compared with it,
    // so it is put back.
    if (endpoint.rfind("DCIM/", 0) == 0) {
        const auto* f = file(QLatin1Char('/') + QString::fromStdString(endpoint));
        if (!f) status = 404;
        return f ? f->bytes : QByteArray();
    }
    // Without a recorded view the request falls through to the empty body at the end.
    if (endpoint == "exec_takemisc.cgi" && queryValue(query, "com") == QLatin1String("getrecview") && !recordedView_.isEmpty())
        return recordedView_;
    if (endpoint == "get_connectmode.cgi") return "<?xml version=\"1.0\"?>\n<connectmode>OPC</connectmode>\n";
    if (endpoint == "get_playtargetslot.cgi") {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<playtargetslot>";
        if (!playTargetSlot_.isEmpty()) xml += "<targetslot>" + playTargetSlot_.toUtf8() + "</targetslot>";
        return xml + "</playtargetslot>\n";
    }
    // Values and lists are escaped because some, such as the shutter speed 60", contain characters
    // special to markup. A property without a list gets no enum element.
    if (endpoint == "get_camprop.cgi" && queryValue(query, "propname") == QLatin1String("desclist")) {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<desclist>";
        for (const auto& p : profile_.properties)
            xml += "<desc><propname>" + p.name.toUtf8() + "</propname><attribute>" + p.attribute.toUtf8() + "</attribute><value>" +
                   p.value.toHtmlEscaped().toUtf8() + "</value>" +
                   (p.values.isEmpty() ? QByteArray()
                                       : "<enum>" + p.values.join(QLatin1Char(' ')).toHtmlEscaped().toUtf8() + "</enum>") +
                   "</desc>";
        return xml + "</desclist>\n";
    }
    return {};
}

// Called by answer() with mutex_ held, after any delay and for a status below 300, so a scripted
// error leaves the camera as it was.
void OlympusCameraSimulator::applyState(const std::string& endpoint, const std::string& query, const std::string& body) {
    if (endpoint == "switch_cammode.cgi") {
        mode_ = queryValue(query, "mode");
    } else if (endpoint == "exec_erase.cgi") {
        const QString path = queryValue(query, "DIR");
        // A path that is not on the card removes nothing.
        profile_.card.removeIf([&](const Profile::File& f) { return f.path == path; });
    } else if (endpoint == "exec_takemotion.cgi" && queryValue(query, "com") == QLatin1String("starttake")) {
        // The next two frames of a running live view report that the card is being written; the
        // sender's loop counts this down.
        writingFrames_ = 2;
    } else if (endpoint == "set_playtargetslot.cgi") {
        playTargetSlot_ = queryValue(query, "targetslot");
    } else if (endpoint == "set_camprop.cgi") {
        const QString name = queryValue(query, "propname");
        const QString text = QString::fromStdString(body);
        // The text between the value tags is stored as sent, whether or not the property's list
        // has it; a body without the tags stores an empty value.
        const QString value = text.section(QStringLiteral("<value>"), 1).section(QStringLiteral("</value>"), 0, 0);
        for (auto& p : profile_.properties)
            if (p.name == name) p.value = value;
    }
}

QString OlympusCameraSimulator::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

QString OlympusCameraSimulator::propertyValue(const QString& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : profile_.properties)
        if (p.name == name) return p.value;
    return QString();
}

void OlympusCameraSimulator::setCard(QList<Profile::File> files) {
    std::lock_guard lock(mutex_);
    profile_.card = std::move(files);
}

QString OlympusCameraSimulator::playTargetSlot() const {
    std::lock_guard lock(mutex_);
    return playTargetSlot_;
}

OlympusCameraSimulator::OlympusCameraSimulator(std::string address, Profile profile)
    : address_(std::move(address)), profile_(std::move(profile)), server_(std::make_unique<httplib::Server>()) {
    playTargetSlot_ = profile_.initialPlayTargetSlot;
    // An idle connection occupies a worker until this time-out, so a short one frees workers
    // early.
    server_->set_keep_alive_timeout(1);
    server_->set_payload_max_length(1 << 20);
    // A silent or delayed script holds its worker for the whole wait; with eight, other requests
    // are still answered meanwhile.
    server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // The query is cut from the raw target, still encoded, because queryValue splits at the
        // ampersand before it decodes: a %26 inside a value must not end it.
        const auto separator = req.target.find('?');
        const std::string query = separator == std::string::npos ? std::string() : req.target.substr(separator + 1);
        int status = 200;
        std::string content;
        std::map<std::string, std::string> headers;
        answer(req.method, req.path, query, req.body, status, content, headers);
        res.status = status;
        for (const auto& [name, value] : headers) res.set_header(name, value);
        res.set_content(content, headers.count("Content-Type") ? headers["Content-Type"] : "text/xml");
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
}

OlympusCameraSimulator::~OlympusCameraSimulator() { stop(); }

bool OlympusCameraSimulator::start(int port) {
    // A given port is taken or the start fails; with 0 or less the system picks a free one. The
    // thread is created after a successful bind, so a failure leaves nothing to join.
    port_ = port > 0 ? (server_->bind_to_port(address_, port) ? port : -1) : server_->bind_to_any_port(address_);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return testsupport::waitUntilServerRuns(*server_);
}

// The order matters: a silent script waits for stopping_ alone, so the flag and the wake-up come
// before the join, which would otherwise wait for its worker for ever. Live view goes last, when
// no handler is left to start it again.
void OlympusCameraSimulator::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    stopLiveView();
}

// A sender already running keeps its own copy; the new list counts from the next startLiveView.
void OlympusCameraSimulator::setLiveViewDatagrams(QList<QByteArray> datagrams) {
    std::lock_guard lock(mutex_);
    liveViewDatagrams_ = std::move(datagrams);
}

int OlympusCameraSimulator::liveViewDatagramsSent() const {
    std::lock_guard lock(mutex_);
    return liveViewSent_;
}

void OlympusCameraSimulator::stopLiveView() {
    std::lock_guard guard(liveViewMutex_);
    stopLiveViewLocked();
}

// The caller holds liveViewMutex_. mutex_ is released before the join because the sender must take
// it again to leave its wait and see the flag; holding it here would block both.
void OlympusCameraSimulator::stopLiveViewLocked() {
    {
        std::lock_guard lock(mutex_);
        liveViewStop_ = true;
    }
    changed_.notify_all();
    if (liveViewThread_.joinable()) liveViewThread_.join();
}

// A picture that is not empty makes the next live view repeat it until stopped, instead of sending
// the fixed datagrams; the shot is what getrecview then answers.
void OlympusCameraSimulator::setRunningLiveView(QByteArray jpeg, QByteArray shot) {
    std::lock_guard lock(mutex_);
    runningFrame_ = std::move(jpeg);
    recordedView_ = std::move(shot);
}

void OlympusCameraSimulator::startLiveView(int port) {
    std::lock_guard guard(liveViewMutex_);
    // The old sender must be joined first: assigning to a std::thread that is still joinable ends
    // the program.
    stopLiveViewLocked();
    QList<QByteArray> datagrams;
    QByteArray running;
    {
        std::lock_guard lock(mutex_);
        // Cleared after that join, or the old sender could miss its stop and run on.
        liveViewStop_ = false;
        liveViewSent_ = 0;
        datagrams = liveViewDatagrams_;
        running = runningFrame_;
    }
    if (!running.isEmpty()) {
        liveViewThread_ = std::thread([this, port, running] {
            OlympusRTPSender sender(QString::fromStdString(address_));
            uint32_t timestamp = 1;
            uint16_t sequence = 1;
            std::unique_lock lock(mutex_);
            // The wait gives false on a time-out, which sends another frame, so there are at most
            // about 20 a second; a stop gives true and ends the loop without waiting out the 50
            // ms.
            while (!changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return liveViewStop_; })) {
                const bool writing = writingFrames_ > 0;
                if (writing) --writingFrames_;
                // Building and sending run without the lock, so that requests and a stop are not
                // held up by the network.
                lock.unlock();
                // Card writing, shots left, battery full.
                const auto frame = rtpFrame(running, timestamp++, sequence,
                                            {rtpRecord(3, be32(writing ? 0x20 : 0)), rtpRecord(5, be32(1000)),
                                             rtpRecord(7, be16(0) + be16(80))});
                // A picture spans several packets and the next one carries on from the last
                // number, wrapping at 16 bits: five packets from 65534 make the next start at 3.
                sequence = uint16_t(sequence + frame.size());
                const bool sent = sender.sendAll(frame, uint16_t(port));
                lock.lock();
                // A failed send ends the stream, and its packets are not counted; the finished
                // thread stays joinable until the next stop or start.
                if (!sent) return;
                liveViewSent_ += int(frame.size());
            }
        });
        return;
    }
    // The fixed list goes out once and the thread ends by itself. The count grows by one after
    // each successful send, so a test can wait for a certain number.
    liveViewThread_ = std::thread([this, port, datagrams] {
        OlympusRTPSender sender(QString::fromStdString(address_));
        for (const auto& datagram : datagrams) {
            std::unique_lock lock(mutex_);
            // Paced a little, as a camera sends: the receiver's buffer is small.
            if (changed_.wait_for(lock, std::chrono::microseconds(200), [this] { return liveViewStop_; })) return;
            lock.unlock();
            if (!sender.send(datagram, uint16_t(port))) return;
            lock.lock();
            ++liveViewSent_;
        }
    });
}

// Stays in force for all later requests to the endpoint, named without its leading slash, until
// another script replaces it.
void OlympusCameraSimulator::script(const std::string& endpoint, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint] = std::move(script);
}

// Each copy serves one request and is then gone; further calls add to the end of the queue.
void OlympusCameraSimulator::scriptNext(const std::string& endpoint, Script script, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) nextScripts_[endpoint].push_back(script);
}

std::vector<OlympusCameraSimulator::Request> OlympusCameraSimulator::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// requests() takes mutex_ and returns a copy, so this must not be called with the lock held.
std::vector<std::string> OlympusCameraSimulator::endpoints() const {
    std::vector<std::string> result;
    for (const auto& request : requests()) result.push_back(request.path.substr(1));
    return result;
}

int OlympusCameraSimulator::mostConcurrent() const {
    std::lock_guard lock(mutex_);
    return mostConcurrent_;
}

// The body is settled before the wait and before applyState, so it shows the camera as it was when
// the request came in, without the request's own effect.
void OlympusCameraSimulator::answer(const std::string& method, const std::string& path, const std::string& query,
                                    const std::string& body, int& status, std::string& content,
                                    std::map<std::string, std::string>& headers) {
    const std::string endpoint = path.empty() ? path : path.substr(1);
    Script script;
    std::unique_lock lock(mutex_);
    requests_.push_back({method, path, query, body});
    // Requests count from here until their wait is over, so two that are delayed together give 2.
    mostConcurrent_ = std::max(mostConcurrent_, ++running_);
    // Queued scripts go before the standing one, and that before the built-in answers: with two
    // queued, the third request gets the standing script.
    if (auto next = nextScripts_.find(endpoint); next != nextScripts_.end() && !next->second.empty()) {
        script = next->second.front();
        next->second.pop_front();
    } else if (auto it = scripts_.find(endpoint); it != scripts_.end()) {
        script = it->second;
    } else if (endpoint == "get_commandlist.cgi") {
        script.body = commandList(profile_);
    } else if (endpoint == "get_caminfo.cgi") {
        script.body = cameraInfo(profile_);
    } else {
        script.body = stateAnswer(endpoint, query, script.status);
    }
    // Both waits release mutex_, so other requests go on meanwhile, and both end early when stop()
    // sets stopping_.
    if (script.silent) changed_.wait(lock, [this] { return stopping_; });
    else if (script.delayMs > 0)
        changed_.wait_for(lock, std::chrono::milliseconds(script.delayMs), [this] { return stopping_; });
    --running_;
    lock.unlock();
    if (script.status < 300) {
        lock.lock();
        applyState(endpoint, query, body);
        lock.unlock();
    }
    // mutex_ must be free here: starting and stopping live view take liveViewMutex_ and then
    // mutex_, and join a sender that needs mutex_ to finish.
    if (endpoint == "exec_takemisc.cgi" && script.status < 300) {
        const QString q = QString::fromStdString(query);
        // com=startliveview&port=5555 gives 5555. A missing or unreadable port gives 0, which
        // starts no sender and leaves the answer as it is.
        const auto port = q.section(QStringLiteral("port="), 1, 1).section(QLatin1Char('&'), 0, 0).toInt();
        if (q.contains(QLatin1String("com=startliveview")) && port > 0) startLiveView(port);
        else if (q.contains(QLatin1String("com=stopliveview"))) stopLiveView();
    }
    status = script.status;
    content = script.body.toStdString();
    headers = script.headers;
}

}  // namespace olympussim
