/*
 * Turns the XML device description into a plain struct by walking down from the root to the device
 * element and its service list. The helpers accept null nodes and return null or empty text, so a
 * missing element leaves its field empty and does not end the parse. Input that is empty, too long
 * or not XML gives no result at all.
 */
#include "TarnwellCore/Sony/TWLSonyDeviceDescription.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace TarnwellCore {

namespace {

// Looks at direct children only and returns the first match. libxml2 keeps the prefix apart from
// name, so av:X matches "X".
xmlNodePtr child(xmlNodePtr parent, const char* localName) {
    if (!parent) return nullptr;
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && qstrcmp(reinterpret_cast<const char*>(c->name), localName) == 0) return c;
    return nullptr;
}

// The element's text when it holds only text.
QString text(xmlNodePtr node) {
    if (!node) return {};
    // A nested element or a comment inside the node makes the whole text empty.
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) return {};
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(content)).trimmed();
    xmlFree(content);
    return s;
}

}  // namespace

std::optional<TWLSonyDeviceDescription> TWLSonyDeviceDescription::parse(const QByteArray& xml) {
    if (xml.isEmpty() || xml.size() > maximumLength) return std::nullopt;
    xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    TWLSonyDeviceDescription d;
    // Well-formed XML without a device element still yields a description, with each field empty;
    // the caller has to check for what it needs.
    xmlNodePtr device = child(xmlDocGetRootElement(doc), "device");
    d.friendlyName = text(child(device, "friendlyName"));
    d.manufacturer = text(child(device, "manufacturer"));
    d.udn = text(child(device, "UDN"));
    xmlNodePtr info = child(device, "X_ScalarWebAPI_DeviceInfo");
    d.version = text(child(info, "X_ScalarWebAPI_Version"));
    if (xmlNodePtr list = child(info, "X_ScalarWebAPI_ServiceList")) {
        for (xmlNodePtr s = list->children; s; s = s->next) {
            if (s->type != XML_ELEMENT_NODE || qstrcmp(reinterpret_cast<const char*>(s->name), "X_ScalarWebAPI_Service") != 0)
                continue;
            const QString type = text(child(s, "X_ScalarWebAPI_ServiceType"));
            const QString url = text(child(s, "X_ScalarWebAPI_ActionList_URL"));
            if (type.isEmpty() || url.isEmpty()) continue;
            // Type "camera" with a list URL ending in /sony gives /sony/camera. If a type occurs
            // twice, the later entry replaces the earlier one.
            d.serviceURLsByType.insert(type, QUrl(url + QLatin1Char('/') + type));
        }
    }
    xmlFreeDoc(doc);
    return d;
}

}  // namespace TarnwellCore
