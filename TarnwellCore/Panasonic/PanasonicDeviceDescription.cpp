/*
 * Reads a UPnP device description into a Description, or gives none if a required part is lacking.
 * readDeviceDescription first checks the device's identity elements, then walks the service list
 * and passes each service's three URLs through cameraUrl, and fills in the text fields last.
 * Success needs both a ContentDirectory and a ConnectionManager service with usable URLs.
 */
#include "TarnwellCore/Panasonic/PanasonicService.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

// The UPnP device description, apart from the service so that it can be read
// without the camera behind it.
namespace TarnwellCore {

namespace {

// An absolute http(s) URL on the camera's host, or none.
std::optional<QUrl> cameraUrl(const TWLXMLElement& element, const QString& host) {
    if (!element) return std::nullopt;
    const QUrl url(element.text(), QUrl::StrictMode);
    // A relative path such as "/ctrl" is turned down here, not resolved against the description's
    // own address.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return std::nullopt;
    // Only the host is compared, so a URL may name any port.
    if (url.host().compare(host, Qt::CaseInsensitive) != 0) return std::nullopt;
    return url;
}

}  // namespace

std::optional<PanasonicService::Description> PanasonicService::readDeviceDescription(const QByteArray& body,
                                                                                    const QString& host) {
    const auto document = TWLXMLDocument::parse(body);
    if (!document) return std::nullopt;
    const TWLXMLElement device = document->root().firstChild("device");
    if (!device) return std::nullopt;
    const TWLXMLElement manufacturer = device.firstChild("manufacturer"), modelName = device.firstChild("modelName"),
                        modelNumber = device.firstChild("modelNumber"), udn = device.firstChild("UDN"),
                        version = device.firstChild("X_FirmVersion");
    if (!manufacturer || !modelName || !modelNumber || !udn || !version) return std::nullopt;
    const TWLXMLElement serviceList = device.firstChild("serviceList");
    if (!serviceList) return std::nullopt;
    Description d;
    bool content = false, connection = false;
    for (const TWLXMLElement& service : serviceList.children("service")) {
        const auto scpd = cameraUrl(service.firstChild("SCPDURL"), host);
        const auto control = cameraUrl(service.firstChild("controlURL"), host);
        const auto event = cameraUrl(service.firstChild("eventSubURL"), host);
        const TWLXMLElement serviceId = service.firstChild("serviceId");
        // A service with an unusable URL is passed over rather than failing the whole document. If
        // it was one of the two required ones, its flag stays false and the check after the loop
        // gives none, unless another entry supplies it.
        if (!scpd || !control || !event || !serviceId) continue;
        const QString id = serviceId.text();
        if (id == QLatin1String("urn:upnp-org:serviceId:ContentDirectory")) {
            d.contentServiceDescriptionUrl = *scpd;
            d.contentControlUrl = *control;
            d.contentEventSubUrl = *event;
            content = true;
        } else if (id == QLatin1String("urn:upnp-org:serviceId:ConnectionManager")) {
            d.connectionServiceDescriptionUrl = *scpd;
            d.connectionControlUrl = *control;
            d.connectionEventSubUrl = *event;
            connection = true;
        }
    }
    if (!content || !connection) return std::nullopt;
    d.manufacturer = manufacturer.text();
    // A name "AB" and a number "C1" give "AB C1"; an empty number leaves the trailing space.
    d.model = modelName.text() + QLatin1Char(' ') + modelNumber.text();
    // Takes out the prefix, so "uuid:12-34" becomes "12-34"; an id without it is kept as it is.
    d.cameraId = udn.text().remove(QStringLiteral("uuid:"));
    d.version = version.text();
    return d;
}

}  // namespace TarnwellCore
