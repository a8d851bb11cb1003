/*
 * Plays a media server's content directory for tests, in two halves that share state under one
 * mutex. File downloads arrive over HTTP on the server's own threads, while SOAP actions are
 * handed to answer by the caller, which gets back a status and a body. The item list and the
 * downloadable files are kept apart, so deleting an item leaves its files in place. The port is
 * known only after start, so item texts that contain fileBase have to be made after it.
 */
#include "testsupport/panasonic/PanasonicContentDirectory.h"

#include "testsupport/ServerReady.h"

#include <QRegularExpression>
#include <httplib.h>

namespace panasonicsim {

namespace {

// The DIDL document travels as text inside the Result element, so its own markup has to be
// escaped.
QByteArray escaped(const QByteArray& text) { return QString::fromUtf8(text).toHtmlEscaped().toUtf8(); }

// Finds only a tag written without attributes or prefix, and gives an empty string when either tag
// is absent. In "<ObjectID>7</ObjectID>" the closing tag is at 11, so the length is 11 - 0 - 8 - 2
// = 1, the "7".
std::string element(const std::string& body, const std::string& name) {
    const auto start = body.find("<" + name + ">");
    const auto end = body.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos || end < start) return {};
    return body.substr(start + name.size() + 2, end - start - name.size() - 2);
}

}  // namespace

QByteArray didlItem(const QString& id, const QString& title, const QString& fileBase,
                    const std::vector<std::pair<QString, QString>>& files, bool writable) {
    const auto res = [&](const QString& profile, const QString& name) {
        return QStringLiteral("<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;PANASONIC.COM_PN=%1\">%2/%3</res>")
            .arg(profile, fileBase, name);
    };
    // All three places are filled in a single pass, so a "%3" inside a title stays as it is. The
    // texts go in unescaped and must already be valid XML.
    QString text = QStringLiteral("<item id=\"%1\" parentID=\"0\" restricted=\"0\"><dc:title>%2</dc:title>"
                                  "<upnp:writeStatus>%3</upnp:writeStatus>"
                                  "<upnp:class name=\"imageItem\">object.item.imageItem</upnp:class>")
                       .arg(id, title, writable ? QStringLiteral("WRITABLE") : QStringLiteral("NOT_WRITABLE"));
    // Both thumbnails are listed for every item, whatever `files` holds; their names come from the
    // id, so id 1000001 gives DT1000001.JPG.
    text += res(QStringLiteral("CAM_TN"), QStringLiteral("DT") + id + QStringLiteral(".JPG"));
    text += res(QStringLiteral("CAM_LRGTN"), QStringLiteral("DL") + id + QStringLiteral(".JPG"));
    for (const auto& [profile, name] : files) text += res(profile, name);
    return (text + QStringLiteral("</item>")).toUtf8();
}

PanasonicContentDirectory::PanasonicContentDirectory(std::string address)
    : address_(std::move(address)), server_(std::make_unique<httplib::Server>()) {
    server_->set_keep_alive_timeout(1);
    // httplib also routes HEAD requests to this handler, which is why the method is recorded along
    // with the path.
    server_->Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        File file;
        int status = 200;
        {
            std::unique_lock lock(mutex_);
            fileRequests_.push_back(req.method + " " + req.path);
            if (filesSilent_) {
                // Waiting releases the mutex, so other calls go on and stop can set the flag that
                // ends the wait.
                stopped_.wait(lock, [this] { return stopping_; });
                res.status = 503;
                return;
            }
            // A planned failure wins over an existing file until its count is used up: with {2,
            // 500} two requests get 500 and the third is looked up in files_. The used-up entry
            // stays in the map and is passed over.
            if (auto failure = fileFailures_.find(req.path); failure != fileFailures_.end() && failure->second.first > 0) {
                --failure->second.first;
                status = failure->second.second;
            } else if (auto it = files_.find(req.path); it != files_.end()) {
                // Copied so that the response can be built after the mutex is released.
                file = it->second;
            } else {
                status = 404;
            }
        }
        res.status = status;
        if (status >= 300) return;
        for (const auto& [name, value] : file.headers) res.set_header(name, value);
        res.set_content(file.bytes.toStdString(), "image/jpeg");
    });
}

PanasonicContentDirectory::~PanasonicContentDirectory() { stop(); }

bool PanasonicContentDirectory::start() {
    // Binding here, before the thread starts, makes the port known and lets a bind failure be
    // returned to the caller.
    port_ = server_->bind_to_any_port(address_);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return testsupport::waitUntilServerRuns(*server_);
}

void PanasonicContentDirectory::stop() {
    {
        // Set under the mutex so that a handler about to wait cannot miss the wake-up. Silent
        // requests must be woken before the join, since the server thread does not finish while a
        // handler is still blocked.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    // Not joinable when no thread was started or an earlier stop already joined it, so the
    // destructor can call stop again.
    if (thread_.joinable()) thread_.join();
}

QString PanasonicContentDirectory::fileBase() const {
    return QStringLiteral("http://") + QString::fromStdString(address_) + QLatin1Char(':') + QString::number(port_);
}

void PanasonicContentDirectory::setItems(std::vector<QByteArray> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

void PanasonicContentDirectory::silenceFiles() {
    std::lock_guard lock(mutex_);
    filesSilent_ = true;
}

void PanasonicContentDirectory::addItem(QByteArray item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

void PanasonicContentDirectory::setItemsFromFixture(const QByteArray& didl) {
    // Points the fixture's links at this server; needs the port, so call it after start.
    const QString text = QString::fromUtf8(didl).replace(QStringLiteral("http://192.168.54.1:50001"), fileBase());
    // The lazy match ends at the nearest closing tag, which keeps neighbouring items apart, and
    // the option lets an item span several lines.
    static const QRegularExpression item(QStringLiteral("<item .*?</item>"), QRegularExpression::DotMatchesEverythingOption);
    std::vector<QByteArray> items;
    for (auto it = item.globalMatch(text); it.hasNext();) items.push_back(it.next().captured(0).toUtf8());
    setItems(std::move(items));
}

void PanasonicContentDirectory::setPageSize(int pageSize) {
    std::lock_guard lock(mutex_);
    pageSize_ = pageSize;
}

// Stays in force for every Browse at that index, unlike failFile, which counts down.
void PanasonicContentDirectory::failBrowseAt(int startingIndex, int status) {
    std::lock_guard lock(mutex_);
    browseFailures_[startingIndex] = status;
}

void PanasonicContentDirectory::failDestroy(int status) {
    std::lock_guard lock(mutex_);
    destroyStatus_ = status;
}

void PanasonicContentDirectory::addFile(const std::string& path, File file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

void PanasonicContentDirectory::failFile(const std::string& path, int times, int status) {
    std::lock_guard lock(mutex_);
    fileFailures_[path] = {times, status};
}

PanasonicContentDirectory::Answer PanasonicContentDirectory::answer(
    const std::string& soapAction, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    std::lock_guard lock(mutex_);
    Action action{{}, soapAction, headers, body, -1};
    // The name is what follows the '#', without the closing quote of a quoted header: a value
    // ending in #Browse" gives Browse. Without a '#' the name is empty and the action ends in the
    // 401 below.
    const auto hash = soapAction.find('#');
    action.name = hash == std::string::npos ? std::string() : soapAction.substr(hash + 1);
    if (!action.name.empty() && action.name.back() == '"') action.name.pop_back();
    if (action.name == "Browse") {
        action.startingIndex = std::atoi(element(body, "StartingIndex").c_str());
        // Recorded before the failure lookup, so refused requests show up in actions() too.
        actions_.push_back(action);
        if (auto failure = browseFailures_.find(action.startingIndex); failure != browseFailures_.end())
            return {failure->second, {}};
        const size_t start = size_t(std::max(0, action.startingIndex));
        QByteArray didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
        size_t returned = 0;
        // The page length comes from pageSize_ alone, not from the request. With 5 items, a page
        // size of 2 and index 4, one item is returned while TotalMatches still says 5; an index
        // past the end returns none.
        for (size_t i = start; i < items_.size() && returned < size_t(pageSize_); ++i, ++returned) didl += items_[i];
        didl += "</DIDL-Lite>";
        const QByteArray answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                                  "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>" +
                                  escaped(didl) + "</Result><NumberReturned>" + QByteArray::number(qulonglong(returned)) +
                                  "</NumberReturned><TotalMatches>" + QByteArray::number(qulonglong(items_.size())) +
                                  "</TotalMatches><UpdateID>1</UpdateID></u:BrowseResponse></s:Body></s:Envelope>";
        return {200, answer.toStdString()};
    }
    actions_.push_back(action);
    if (action.name == "DestroyObject") {
        if (destroyStatus_ >= 300) return {destroyStatus_, {}};
        // The closing quote is part of the search text, so deleting id 10 does not also remove id
        // 100.
        const std::string id = "id=\"" + element(body, "ObjectID") + "\"";
        // Later items move down, so the same StartingIndex may name another item afterwards. An id
        // that matches nothing still gets the 200 answer.
        std::erase_if(items_, [&](const QByteArray& item) { return item.contains(QByteArray::fromStdString(id)); });
        return {200, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                     "<u:DestroyObjectResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"/></s:Body></s:Envelope>"};
    }
    return {401, {}};
}

std::vector<PanasonicContentDirectory::Action> PanasonicContentDirectory::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

std::vector<int> PanasonicContentDirectory::browseStartingIndexes() const {
    std::vector<int> result;
    // actions() takes the lock and returns a copy, so this loop runs without holding the mutex.
    for (const auto& action : actions())
        if (action.name == "Browse") result.push_back(action.startingIndex);
    return result;
}

std::vector<std::string> PanasonicContentDirectory::fileRequests() const {
    std::lock_guard lock(mutex_);
    return fileRequests_;
}

}  // namespace panasonicsim
