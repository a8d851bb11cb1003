/*
 * Parses bytes with libxml2 into a tree that the document object owns, and hands out elements that
 * are bare pointers into that tree. Lookups start at root() and go down one level per call. A null
 * element answers every query with an empty result, so lookups can be chained without a check at
 * each step. Elements don't keep the tree alive: a copy of the document must outlive them.
 */
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>

namespace TarnwellCore {

namespace {

bool named(xmlNodePtr node, const char* name) {
    // libxml2 names its text nodes "text", so without the type check a search for a "text" element
    // would match plain character data.
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

}  // namespace

QString TWLXMLElement::name() const {
    return node_ ? QString::fromUtf8(reinterpret_cast<const char*>(node_->name)) : QString();
}

TWLXMLElement TWLXMLElement::firstChild(const char* name) const {
    if (!node_) return {};
    for (xmlNodePtr child = node_->children; child; child = child->next)
        if (named(child, name)) return TWLXMLElement(child);
    return {};
}

QList<TWLXMLElement> TWLXMLElement::children(const char* name) const {
    QList<TWLXMLElement> result;
    if (!node_) return result;
    for (xmlNodePtr child = node_->children; child; child = child->next)
        if (named(child, name)) result.append(TWLXMLElement(child));
    return result;
}

QList<TWLXMLElement> TWLXMLElement::childElements() const {
    QList<TWLXMLElement> result;
    if (!node_) return result;
    for (xmlNodePtr child = node_->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) result.append(TWLXMLElement(child));
    return result;
}

std::optional<QString> TWLXMLElement::attribute(const char* name) const {
    if (!node_) return std::nullopt;
    xmlChar* value = xmlGetProp(node_, reinterpret_cast<const xmlChar*>(name));
    // Null means the attribute is absent; one that is present but empty gives an empty string
    // instead.
    if (!value) return std::nullopt;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    // xmlGetProp returns a fresh copy that the caller must free, after QString has taken its own.
    xmlFree(value);
    return text;
}

QString TWLXMLElement::text() const {
    if (!node_) return {};
    xmlChar* content = xmlNodeGetContent(node_);
    if (!content) return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

std::optional<TWLXMLDocument> TWLXMLDocument::parse(const QByteArray& bytes) {
    // xmlReadMemory takes its length as an int, so a larger size would be cut by the cast below.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max()) return std::nullopt;
    xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    TWLXMLDocument result;
    // Copies of the document share one tree, and the last to go frees it with xmlFreeDoc.
    result.doc_ = std::shared_ptr<_xmlDoc>(doc, [](xmlDocPtr d) { xmlFreeDoc(d); });
    return result;
}

TWLXMLElement TWLXMLDocument::root() const {
    return TWLXMLElement(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
}

}  // namespace TarnwellCore
