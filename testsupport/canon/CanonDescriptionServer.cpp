/*
 * Serves a single XML document over HTTP from a background thread and builds the SSDP announcement
 * that points at it. The constructor registers the route, start() binds the port and launches the
 * thread, and the destructor stops and joins it. The body, the hold flag and the request count are
 * shared with the handler under mutex_, so they can be changed or read while requests are running.
 * With port 0, call start() before asking for the URL or the NOTIFY, because the port is only
 * known after binding.
 */
#include "testsupport/canon/CanonDescriptionServer.h"
#include "testsupport/ServerReady.h"

#include <httplib.h>

#include <chrono>

namespace testsupport {

QByteArray CanonDescriptionServer::descriptionXML(const Description& d) {
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
                      "<specVersion><major>1</major><minor>0</minor></specVersion>\n<device>\n"
                      "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
                      "<friendlyName>%1</friendlyName>\n<manufacturer>%2</manufacturer>\n"
                      "<modelName>%3</modelName>\n<serialNumber>%4</serialNumber>\n<UDN>%5</UDN>\n"
                      "<serviceList><service>\n"
                      "<serviceType>urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1</serviceType>\n")
                      .arg(d.friendlyName, d.manufacturer, d.modelName, d.serialNumber, d.udn);
    // An empty targetId leaves the whole element out, rather than writing an empty one.
    if (d.targetId) xml += QStringLiteral("<ns:X_targetId xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">%1</ns:X_targetId>\n").arg(*d.targetId);
    xml += QStringLiteral("</service></serviceList>\n</device>\n</root>\n");
    return xml.toUtf8();
}

CanonDescriptionServer::CanonDescriptionServer(QString address, quint16 port)
    : address_(std::move(address)), port_(port), server_(std::make_unique<httplib::Server>()),
      body_(descriptionXML(Description{})) {
    // Address reuse without port sharing: a second server on the same
    // address and port fails to bind, as on a camera.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    });
    server_->Get("/upnp/CameraDevDesc.xml", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a held request already shows in requestCount().
        ++requests_;
        // The wait gives up mutex_, so setBody() still works meanwhile, and a body set during the
        // hold is the one sent.
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !hold_; });
        res.set_content(body_.toStdString(), "text/xml");
    });
}

CanonDescriptionServer::~CanonDescriptionServer() {
    // Wakes held handlers first; otherwise the join could last until their 10 s wait runs out.
    setHoldAnswers(false);
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

bool CanonDescriptionServer::start() {
    const std::string host = address_.toStdString();
    if (port_ == 0)
        port_ = server_->bind_to_any_port(host);
    else if (!server_->bind_to_port(host, port_))
        return false;
    // bind_to_any_port() reports failure as -1, which is why port_ is an int.
    if (port_ <= 0) return false;
    // The socket is already bound here, so a bind failure is returned by start() and not lost in
    // the thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return testsupport::waitUntilServerRuns(*server_);
}

void CanonDescriptionServer::setBody(QByteArray body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
}

void CanonDescriptionServer::setHoldAnswers(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    released_.notify_all();
}

int CanonDescriptionServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

QUrl CanonDescriptionServer::descriptionURL() const {
    return QUrl(QStringLiteral("http://%1:%2/upnp/CameraDevDesc.xml").arg(address_).arg(port_));
}

QByteArray CanonDescriptionServer::notifyPacket() const {
    return QStringLiteral("NOTIFY * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nCache-Control: max-age=1800\r\n"
                          "Location: %1\r\nNT: urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1\r\n"
                          "NTS: ssdp:alive\r\nServer: Camera OS/1.0 UPnP/1.0 Canon Device Discovery/1.0\r\n"
                          "USN: uuid:00000000-0000-0000-0001-60128B7C2A55::urn:schemas-canon-com:service:"
                          "ICPO-SmartPhoneEOSSystemService:1\r\n\r\n")
        .arg(descriptionURL().toString())
        .toUtf8();
}

}  // namespace testsupport
